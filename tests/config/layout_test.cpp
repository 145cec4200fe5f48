// Field access on the raw image: offsets, bounded texts, little-endian
// integers, record addressing and version identification.
#include <gtest/gtest.h>

#include <cstring>

#include "config/config_file.h"
#include "config/layout.h"
#include "config/operations.h"

namespace qx {
namespace {

const uint8_t* Bytes(const void* p) { return static_cast<const uint8_t*>(p); }

// With 102-byte board records from 4548, the 36 boards end at 4548 + 102 * 36 = 8220, where ports
// begin; with 32 ports of 600 bytes per board, port 31 of board 35 is record 35 * 32 + 31 = 1151,
// at 8220 + 600 * 1151 = 698820.
TEST(Addressing, RecordsSitAtTheirFileOffsets) {
    auto image = NewImage();
    SYSTEM_CONFIG& c = *image;
    const uint8_t* base = Bytes(&c);
    struct Case {
        const void* record;
        std::size_t offset;
    } cases[] = {
        {BoardRecordAt(c, 0), 4548},
        {BoardRecordAt(c, 35), 4548 + 102 * 35},
        {PortRecordAt(c, 0, 0), 8220},
        {PortRecordAt(c, BoardIndex(1, 17), 31), 698820},
        {RecordAt(c, 1151), 698820},
        {VirtualRecordAt(c, 0), 699420},
        {VirtualRecordAt(c, 249), 699420 + 600 * 249},
        {RecordAt(c, 1402), 849420},
        {&c.spare(), 849420},
    };
    // Virtual records follow at 699420 as record 1152; record 1402 is one past the 250th virtual,
    // at 699420 + 600 * 250 = 849420, the same address as the spare area.
    for (const auto& k : cases) EXPECT_EQ(Bytes(k.record) - base, std::ptrdiff_t(k.offset));
}

// Each accessor returns null past its range: boards 0 to 35, ports 0 to 31, virtuals 0 to 249,
// records 0 to 1402; racks run 0 to 1 and slots 0 to 17, and both come back unchanged from an
// address byte.
TEST(Addressing, CheckedAccessRefusesPositionsOutsideTheFile) {
    auto image = NewImage();
    EXPECT_EQ(BoardRecordAt(*image, 36), nullptr);
    EXPECT_EQ(BoardRecordAt(*image, -1), nullptr);
    EXPECT_EQ(PortRecordAt(*image, 36, 0), nullptr);
    EXPECT_EQ(PortRecordAt(*image, 0, 32), nullptr);
    EXPECT_EQ(VirtualRecordAt(*image, 250), nullptr);
    EXPECT_EQ(RecordAt(*image, 1403), nullptr);
    EXPECT_FALSE(ValidRackSlot(2, 0));
    EXPECT_FALSE(ValidRackSlot(0, 18));
    EXPECT_EQ(RackOfAddressByte(PackAddressByte(1, 17)), 1);
    EXPECT_EQ(SlotOfAddressByte(PackAddressByte(1, 17)), 17);
}

// Field wrappers store integers lowest byte first: 0x01020304 puts 0x04 at 332 and 0x01 at 335,
// and -2 fills 328 to 331 from 0xFE to 0xFF.
TEST(Fields, IntegersAreLittleEndianAtTheirOffsets) {
    auto image = NewImage();
    image->header.next_call_number = 0x01020304;
    image->header.clo_close_timeout = -2;
    const uint8_t* b = Bytes(image.get());
    EXPECT_EQ(b[332], 0x04);
    EXPECT_EQ(b[333], 0x03);
    EXPECT_EQ(b[335], 0x01);
    EXPECT_EQ(b[328], 0xFE);
    EXPECT_EQ(b[331], 0xFF);
    EXPECT_EQ(image->header.clo_close_timeout.get(), -2);
    image->header.loaded_mode_file = -1;
    // loaded_mode_file is one byte, so -1 is kept as 255.
    EXPECT_EQ(b[4541], 255);
}

TEST(Fields, TextWriterStoresAtMostFieldSizeMinusOne) {
    auto image = NewImage();
    QXT_RECORD& r = *RecordAt(*image, 5);
    std::memset(&r, 'x', sizeof r);
    r.call_number = "1234567890";  // 10 characters into char[10]
    EXPECT_EQ(r.call_number.view(), "123456789");
    // call_number begins two bytes into the record, so nine characters fill 2 to 10 and the NUL
    // takes 11, the field's last byte.
    EXPECT_EQ(Bytes(&r)[11], 0);
    EXPECT_EQ(Bytes(&r)[12], 'x');  // the description's first byte is untouched

    r.description = std::string(200, 'd');
    // The description is 99 bytes from offset 12: 200 characters keep 98, the NUL lands at 110,
    // and in_mode_changes just after keeps its filler.
    EXPECT_EQ(r.description.view().size(), 98u);
    EXPECT_EQ(Bytes(&r)[12 + 98], 0);
    EXPECT_EQ(r.in_mode_changes, 'x');

    r.as<ExtensionBody>().hot_number[3] = "123456";
    EXPECT_EQ(r.as<ExtensionBody>().hot_number[3].view(), "12345");
    EXPECT_EQ(r.as<ExtensionBody>().hot_number[4].view().substr(0, 1), "x");
}

// Without a NUL the reader returns the whole field and terminated() reports the missing end.
TEST(Fields, TextReaderStopsAtTheEndOfAnUnterminatedField) {
    auto image = NewImage();
    QXT_RECORD& r = *RecordAt(*image, 0);
    std::memset(&r, '7', sizeof r);  // no NUL anywhere in the record
    EXPECT_EQ(r.call_number.view(), "7777777777");
    EXPECT_FALSE(r.call_number.terminated());
    EXPECT_EQ(r.description.view().size(), 99u);
}

TEST(Fields, VersionIsComparedWithinItsField) {
    auto image = NewImage();
    struct Case {
        const char bytes[6];
        FileVersion expected;
    } cases[] = {
        {{'0', '9', '.', '0', '1', 0}, FileVersion::Current},
        {{'0', '7', '.', '0', '1', 0}, FileVersion::Old},
        {{'0', '7', '.', '0', '0', 0}, FileVersion::Old},
        {{'0', '9', '.', '0', '0', 0}, FileVersion::Unknown},
        {{'0', '9', '.', '0', '1', 'x'}, FileVersion::Unknown},  // no NUL before the x
        {{0, 0, 0, 0, 0, 0}, FileVersion::Unknown},
    };
    for (const auto& k : cases) {
        std::memcpy(image->header.version.c, k.bytes, 6);
        // A version only matches when its NUL falls inside the 6-byte field.
        EXPECT_EQ(IdentifyVersion(image->header), k.expected) << std::string(k.bytes, 6);
    }
}

}  // namespace
}  // namespace qx

#include "config/requests.h"

namespace qx {
namespace {

// TakeRequest is true only while the byte is set and clears it, so raising twice still gives one
// take; the byte is image offset 217.
TEST(Requests, ARequestIsTakenOnce) {
    auto image = NewImage();
    uint8_t& flag = image->header.numbers_changed;
    EXPECT_FALSE(TakeRequest(flag));
    RaiseRequest(flag);
    RaiseRequest(flag);  // several settings, one request
    EXPECT_TRUE(RequestPending(flag));
    EXPECT_TRUE(TakeRequest(flag));
    EXPECT_FALSE(TakeRequest(flag));
    EXPECT_EQ(reinterpret_cast<uint8_t*>(image.get())[217], 0);
}

}  // namespace
}  // namespace qx
