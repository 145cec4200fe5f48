// The registry builds the one DX control from the configuration and keeps it,
// with its tables, through a reload build.
#include <gtest/gtest.h>

#include "config/operations.h"
#include "dx_fakes.h"
#include "processor/supervision/port_types.h"
#include "processor/supervision/registry.h"

namespace qx::calls::test {
namespace {

using supervision::TREGISTRY_CLASS;

class DxRegistryTest : public ::testing::Test {
protected:
    DxRegistryTest() {
        InitialiseFile(*config);
        env.config = config.get();
        env.link = &link;
        env.scheduler = &scheduler;
    }
    void Build() {
        // Each Build makes a fresh registry over the same configuration and builds it in first
        // mode.
        registry = std::make_unique<TREGISTRY_CLASS>(env, supervision::RegistryHooks{}, &types);
        registry->BuildPortObjects(TREGISTRY_CLASS::BuildMode::First);
    }
    // Returns null when there is no port for the DX or that port is not a DX control.
    TBASIC_DX_CONTROL_CLASS* Dx() { return dynamic_cast<TBASIC_DX_CONTROL_CLASS*>(registry->dx()); }

    qx::test::CapturedLog log;
    std::unique_ptr<SYSTEM_CONFIG> config = NewConfig();
    CaptureLink link;
    ManualScheduler scheduler;
    ports::PortEnv env;
    supervision::PortTypes types;
    std::unique_ptr<TREGISTRY_CLASS> registry;
};

TEST_F(DxRegistryTest, TheDxRecordGetsTheDxControlAndAReloadKeepsItsTables) {
    ASSERT_EQ(CreateBoardAt(*config, board_type::AEXT16, 0, 0, 16), OpResult::Ok);
    Build();
    TBASIC_DX_CONTROL_CLASS* dx = Dx();
    ASSERT_NE(dx, nullptr);
    // The DX is the port at the record for board 0, task 25.
    EXPECT_EQ(dx, registry->PortAt(PortRecordNumber(0, 25)));
    int32_t board, task;
    dx->GetAddress(&board, &task);
    EXPECT_EQ(board, 0);
    EXPECT_EQ(task, 25);

    uint8_t ts;
    uint32_t a = dx->ReserveChannel(&ts), b = dx->ReserveChannel(&ts);
    ASSERT_NE(dx->ConnectChannels(a, b), 0u);
    // Connecting sends one message. Its first two bytes carry the board and task it goes to,
    // whereas the rig reads an incoming message's address from bytes 2 and 3.
    ASSERT_EQ(link.Sent().size(), 1u);
    EXPECT_EQ(link.Sent()[0].bytes[0], 0);
    EXPECT_EQ(link.Sent()[0].bytes[1], 25);

    // A reload build keeps the same object and its tables. Twenty-seven timeslots are still free
    // after the two reservations, and timeslot 2, taken by the first reservation, is still
    // connected.
    registry->BuildPortObjects(TREGISTRY_CLASS::BuildMode::Reload);
    EXPECT_EQ(Dx(), dx);
    EXPECT_EQ(dx->FreeCount(), 27u);
    EXPECT_EQ(dx->TimeslotState(2), dx::kConnected);
}

TEST_F(DxRegistryTest, ASecondDxRecordIsRefused) {
    ASSERT_EQ(CreateBoardAt(*config, board_type::AEXT16, 0, 0, 16), OpResult::Ok);
    // The second board would give a second DX record at board 1, task 3. It gets no port, while
    // the first DX is kept and the error is logged.
    ASSERT_EQ(CreateBoardAt(*config, board_type::FIO2_MASTER, 0, 1, 0), OpResult::Ok);
    Build();
    ASSERT_NE(Dx(), nullptr);
    EXPECT_EQ(Dx(), registry->PortAt(PortRecordNumber(0, 25)));
    EXPECT_EQ(registry->PortAt(PortRecordNumber(1, 3)), nullptr);
    EXPECT_TRUE(log.Has("Registry: #06 Configuration error: Multiple master cards found - delete all but one"));
}

}  // namespace
}  // namespace qx::calls::test
