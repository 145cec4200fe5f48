// A whole exchange for end-to-end tests: a configuration made with qxcfg in a
// temporary directory, the simulated rack on a pseudo-terminal with the boards
// of that configuration, and QXproces running headless against it with a
// status file. Tests use the steps one by one (to add boards or change the
// environment in between) or Start() for all of them.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_file.h"
#include "config/layout.h"
#include "processor/frame/platform_setting.h"
#include "tests/processor/frame/test_util.h"
#include "tools/racksim_boards/boards.h"
#include "tools/racksim_boards/extension_sim.h"

namespace qx::test {

class RackExchange {
public:
    static inline const std::string kConfigName{frame::ConfigFileName(frame::kBuildPlatform)};
    static inline const std::string kLogName{frame::LogFileName(frame::kBuildPlatform)};

    // `setting`: the program's platform setting; the other one than the
    // build's runs the test build of that setting.
    explicit RackExchange(frame::PlatformSetting setting = frame::kBuildPlatform)
        : config_name(frame::ConfigFileName(setting)),
          log_name(frame::LogFileName(setting)),
          program(setting == frame::kBuildPlatform ? ProcessorPath()
                                                   : BinaryDir() + "/processor/frame/QXproces_windows_setting") {}
    RackExchange(const RackExchange&) = delete;
    RackExchange& operator=(const RackExchange&) = delete;
    ~RackExchange() { Stop(); }

    // Runs qxcfg on the configuration file of the directory.
    void Qxcfg(std::vector<std::string> args) {
        args.insert(args.begin(), {BinaryDir() + "/tools/qxcfg/qxcfg", "-f", config_name});
        Child c(args, dir.path());
        ASSERT_EQ(c.Wait(), 0) << c.Stderr();
    }
    // A read-only copy of the configuration as it is on disk now.
    std::unique_ptr<SYSTEM_CONFIG> Image() const {
        std::string error;
        auto image = LoadImage(dir / config_name, &error);
        EXPECT_TRUE(image) << error;
        return image;
    }

    // The steps of Start().
    void LoadBoards() {
        std::string error;
        ASSERT_TRUE(boards.LoadFromConfigFile(dir / config_name, &error)) << error;
    }
    void StartRack(racksim::Protocol protocol = racksim::Protocol::V2, bool connect_phones = true) {
        std::string error;
        ASSERT_TRUE(rack.Start({}, &error, protocol)) << error;
        boards.Attach(rack);
        if (connect_phones) racksim::boards::ConnectPhones(boards, rack);
    }
    void StartProcessor(const std::map<std::string, std::string>& env = {},
                        std::chrono::milliseconds until_operating = std::chrono::seconds(60)) {
        processor = std::make_unique<Child>(
            std::vector<std::string>{program, "--headless", "--serial", rack.device(), "--status-file",
                                     "status"},
            dir.path(), env);
        ASSERT_TRUE(Eventually([&] { return Label("RegistryLabel") == "Operating"; }, until_operating))
            << Status() << Log() << processor->Stderr();
    }
    // The configuration's boards in the rack, phones on their lines, the
    // processor up and operating.
    void Start(racksim::Protocol protocol = racksim::Protocol::V2) {
        ASSERT_NO_FATAL_FAILURE(LoadBoards());
        ASSERT_NO_FATAL_FAILURE(StartRack(protocol));
        ASSERT_NO_FATAL_FAILURE(StartProcessor());
    }

    // Asks the processor to stop (it must end cleanly), then stops the rack.
    void Stop() {
        if (processor) {
            if (processor->Running()) ::kill(processor->pid(), SIGTERM);
            EXPECT_EQ(processor->Wait(std::chrono::seconds(60)), 0) << processor->Stderr() << Log();
            processor.reset();
        }
        rack.Stop();
    }

    std::string Log() const { return ReadText(dir / log_name); }
    std::string Status() const { return ReadText(dir / "status"); }
    // A status label's text ("" when not written yet).
    std::string Label(const std::string& name) const {
        std::string s = Status();
        auto at = s.find(name + ": ");
        if (at == std::string::npos) return "";
        at += name.size() + 2;
        return s.substr(at, s.find('\n', at) - at);
    }

    // None of the texts in the log after `from` characters; "Exception" and
    // "#21" (a step that failed) are always looked for.
    void ExpectCleanLog(std::vector<std::string_view> also = {}, std::size_t from = 0) const {
        const std::string log = Log();
        const std::string part = from < log.size() ? log.substr(from) : std::string{};
        also.insert(also.begin(), {"Exception", "#21"});
        for (auto bad : also)
            EXPECT_EQ(part.find(bad), std::string::npos) << "\"" << bad << "\" in the log:\n" << part;
    }

    const std::string config_name, log_name;
    const std::string program;  // QXproces in the exchange's setting
    TempDir dir;
    racksim::Rack rack;
    racksim::boards::SimRack boards;
    std::unique_ptr<Child> processor;
};

}  // namespace qx::test
