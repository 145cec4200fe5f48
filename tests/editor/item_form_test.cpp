/*
 * Drives each item window of the editor through its widgets and checks the bytes it writes into
 * the live configuration record. The first test checks the free helpers that parse a number box
 * and convert its value into a stored field. The fixture builds one image with six ports and one
 * service of every type, starts the main form on it and opens windows by record number. Each later
 * test edits named child widgets as a user would. It then reads the result back through typed
 * record bodies or as raw bytes at fixed offsets of the record.
 */
#include <QCheckBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>

#include <cstring>

#include "config/operations.h"
#include "editor/item_form.h"
#include "editor/service_group_form.h"
#include "window_fixture.h"

namespace qx::editor {
namespace {

using testing::SampleImage;

// The cases show the parse. At most four characters are read: "12345" gives 1234 and the twenty
// nines give 9999. A leading space or sign is accepted, and digits stop at a point, so "2.9" gives
// 2. Trailing letters, an exponent, an empty text or a word give no number.
TEST(NumberBoxTest, ReadsFourCharactersAsADecimalNumber) {
    struct Case {
        const char* text;
        std::optional<long> read;
    };
    const Case cases[] = {
        {"30", 30},     {"12345", 1234}, {"-5", -5},         {"2.9", 2},           {"abc", std::nullopt},
        {"", std::nullopt}, {"12ab", std::nullopt}, {" 7", 7}, {"+12", 12}, {"nan", std::nullopt},
        {"1e3", std::nullopt},
        {"99999999999999999999", 9999},
    };
    for (const Case& c : cases) EXPECT_EQ(ReadNumberBox(c.text), c.read) << c.text;
    // Two field descriptors at offset 0: a one-byte unsigned field and a four-byte signed one,
    // each with a count of 1. The calls below only compute values; nothing is written.
    FieldRef byte{0, FieldKind::U8, 1, 1}, word{0, FieldKind::I32, 4, 1};
    // A box holding no number yields 0 for the field.
    EXPECT_EQ(NumberBoxValue(word, Convert::None, std::nullopt), 0);
    EXPECT_EQ(NumberBoxValue(byte, Convert::None, 300L), 0);  // does not fit: as a non-number
    // The line feed expectations fit a division by 50 with a floor of 1. 0 is raised to 1, 120/50
    // gives 2, and 9999/50 gives 199, which still fits the byte.
    EXPECT_EQ(NumberBoxValue(byte, Convert::LineFeedMs, 0L), 1);
    EXPECT_EQ(NumberBoxValue(byte, Convert::LineFeedMs, 120L), 2);
    EXPECT_EQ(NumberBoxValue(byte, Convert::LineFeedMs, 9999L), 199);
    // The hour conversion keeps values in 1..23: 30 is lowered to 23 and 0 is raised to 1.
    EXPECT_EQ(NumberBoxValue(word, Convert::DndHours, 30L), 23);
    EXPECT_EQ(NumberBoxValue(word, Convert::DndHours, 0L), 1);
}

// Fixture for the item windows. window holds the window most recently opened, and Get, Type and
// Shown look inside it.
class ItemFormTest : public testing::WindowTest {
protected:
    // An AEXT16 of 8 lines in rack 1 slot 1 (records 0..7) with ports of
    // other types in individuals 1..4, and one service of each type.
    void Start(const std::function<void(SYSTEM_CONFIG&)>& edit = {}) {
        auto image = SampleImage(8);
        // The last argument is the zero-based individual. Record 1 shows as Individual 2 in its
        // caption, so these ports fill records 1..6 and record 0 stays the sample's extension
        // line.
        EXPECT_EQ(CreatePort(*image, qxt_type::Trunk, 0, 0, 1), OpResult::Ok);
        EXPECT_EQ(CreatePort(*image, qxt_type::AudioInOut, 0, 0, 2), OpResult::Ok);
        EXPECT_EQ(CreatePort(*image, qxt_type::Relay, 0, 0, 3), OpResult::Ok);
        EXPECT_EQ(CreatePort(*image, qxt_type::IntercomStation, 0, 0, 4), OpResult::Ok);
        EXPECT_EQ(CreatePort(*image, qxt_type::DigitalTelephone, 0, 0, 5), OpResult::Ok);
        EXPECT_EQ(CreatePort(*image, qxt_type::TalkBack, 0, 0, 6), OpResult::Ok);
        // Each service type t goes into service slot t - PriorityCall, the same offset Service()
        // subtracts, so Service(t) finds the record made here.
        for (int t = qxt_type::PriorityCall; t <= qxt_type::Conference; ++t)
            EXPECT_EQ(CreateService(*image, t - qxt_type::PriorityCall, t), OpResult::Ok);
        // The optional edit runs on the finished image before the form starts, so the windows see
        // it as loaded data.
        if (edit) edit(*image);
        StartOn(*image);
    }
    // Maps a service type to its virtual record, matching the slots filled by Start.
    static int Service(int type) { return VirtualRecordNumber(type - qxt_type::PriorityCall); }
    // Opens the window through the main form and takes it from the form's item slot. A missing
    // slot, or a widget that is not an ItemWindow, gives null and fails the expectation.
    ItemWindow* Open(int record) {
        form->OpenItemWindow(record);
        QPointer<QWidget>* slot = form->children().ItemSlot(record);
        auto* w = slot ? qobject_cast<ItemWindow*>(slot->data()) : nullptr;
        EXPECT_TRUE(w) << record;
        return w;
    }
    // Closing only schedules deletion. Flushing the deferred deletes destroys the old window
    // before a new one is built, so edits made to Config() in between show in the new window.
    void Reopen(int record) {
        form->CloseItemWindow(record);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        window = Open(record);
    }
    // Looks up a child of the current window by object name. A missing child fails the expectation
    // and returns null.
    template <class W = QWidget>
    W* Get(const char* name) {
        auto* w = window->findChild<W*>(QString::fromLatin1(name));
        EXPECT_TRUE(w) << name;
        return w;
    }
    // Clears the box and then types each character, so the box's length limit and its per-edit
    // handlers act as they would for a user.
    void Type(const char* name, const QString& text) {
        auto* e = Get<QLineEdit>(name);
        e->clear();
        QTest::keyClicks(e, text);
    }
    // Raw byte view of a record, used for checks at fixed offsets inside it.
    const uint8_t* Bytes(int record) { return reinterpret_cast<const uint8_t*>(&Config().records[record]); }
    // Visibility is judged relative to the window, so the check works while the window itself is
    // not on screen.
    bool Shown(const char* name) { return Get(name)->isVisibleTo(window); }

    ItemWindow* window = nullptr;
};

// Opens every port and service window of the fixture and checks its object name and exact caption,
// double spaces included.
TEST_F(ItemFormTest, EveryTypeHasItsWindowClassAndCaption) {
    Start();
    struct Case {
        int record;
        const char* object, *caption;
    };
    const Case cases[] = {
        {0, "BAE_FORM", "Basic analogue extension  Rack 1 Slot 1 Individual 1"},
        {1, "AAT_FORM", "Analogue trunk Rack 1 Slot 1 Individual 2"},
        {2, "AUDIO_IO_FORM", "Audio in/out Rack 1 Slot 1 Individual 3"},
        {3, "RELAY_FORM", "Relay  Rack 1 Slot 1 Individual 4"},
        {4, "HV8XX_FORM", "Halvik 811/821 Rack 1 Slot 1 Individual 5"},
        {5, "HV935_FORM", "HV935 digital telephone  Rack 1 Slot 1 Individual 6"},
        {6, "CG_UNIT_FORM", "Command Group Unit  Rack 1 Slot 1 Individual 7"},
        {Service(qxt_type::PriorityCall), "PRIORITY_CALL_FORM", "Priority call Set up"},
        {Service(qxt_type::ShortNumber), "SHORT_NUMBER_DIAL_FORM", "Short number dialler Set up"},
        {Service(qxt_type::PagingCall), "PAGING_CALL_FORM", "Paging Call Set-up"},
        {Service(qxt_type::NumberAlias), "NUMBER_ALIAS_FORM", "Number alias Set up"},
        {Service(qxt_type::NewDialTone), "STANDARD_DIAL_FORM", "Standard dial Set up"},
        {Service(qxt_type::WakeUpOrdering), "WAKE_UP_FORM", "Wake Up Set up"},
        {Service(qxt_type::SetDateAndTime), "SET_DATE_TIME_FORM", "Date and time programming"},
        {Service(qxt_type::RingingGroup), "RINGING_GROUP_FORM", "Ringing Group Set up"},
        {Service(qxt_type::CallPickup), "CALL_PICKUP_FORM", "Call pickup Set up"},
        {Service(qxt_type::MusicWhenFree), "MUSIC_WHEN_FREE_FORM", "Music when free Set up"},
        {Service(qxt_type::SemiDuplexConference), "SEMIDUPLEX_CONFERENCE_FORM", "Semi-duplex conference Set up"},
        {Service(qxt_type::AlarmCall), "ALARM_PAGING_CALL_FORM", "Alarm Call Set-up"},
        {Service(qxt_type::ModeSelect), "MODE_SELECT_FORM", "Mode select Set up"},
        {Service(qxt_type::DoNotDisturb), "DO_NOT_DISTURB_FORM", "Do not disturb Set up"},
        {Service(qxt_type::DirectIn), "DIRECT_IN_FORM", "Direct in request Set up"},
        {Service(qxt_type::DayNightMode), "DAYMODE_NIGHTMODE_FORM", "Day mode / Night mode Set up"},
        {Service(qxt_type::Conference), "REAL_CONFERENCE_FORM", "Conference Set up"},
    };
    for (const Case& c : cases) {
        window = Open(c.record);
        ASSERT_TRUE(window);
        EXPECT_EQ(window->objectName(), c.object);
        EXPECT_EQ(window->windowTitle(), c.caption);
        // One window per record: a second request brings it forward.
        form->OpenItemWindow(c.record);
        // The slot still holds the same window object, so no second window was created.
        EXPECT_EQ(form->children().ItemSlot(c.record)->data(), window);
    }
    // A record without a window (the DX) and an empty one get none.
    form->OpenItemWindow(200);
    // The slot for record 200 exists but stays empty.
    EXPECT_FALSE(*form->children().ItemSlot(200));
}

// Every text box of every window is bounded by its field, and every control
// writes the field of its row.
TEST_F(ItemFormTest, EveryRowWritesItsField) {
    Start();
    // For each form table, the test uses the first record of that type among the port and virtual
    // records.
    for (const ItemFormTable* table : AllItemForms()) {
        int record = -1;
        for (int k = 0; k < kPortRecords + kVirtualRecords && record < 0; ++k)
            if (Config().records[k].qxt_type == table->type) record = k;
        ASSERT_GE(record, 0) << table->form_name;
        window = Open(record);
        ASSERT_TRUE(window);
        // Base of the record; each row's field is reached by its byte offset from here.
        uint8_t* base = reinterpret_cast<uint8_t*>(&Config().records[record]);
        for (const ItemRow& row : table->rows) {
            SCOPED_TRACE(std::string(table->form_name) + " " + (row.name ? row.name : ""));
            uint8_t* field = base + row.field.offset;
            switch (row.control) {
                case Control::Text: {
                    auto* e = Get<QLineEdit>(row.name);
                    // The box keeps one byte of the field for the terminator. For a field of size
                    // 10, typing 200 characters leaves a string of exactly 9.
                    EXPECT_EQ(e->maxLength(), row.field.size - 1);
                    e->setText(QString(200, QLatin1Char('7')));
                    EXPECT_EQ(std::strlen(reinterpret_cast<char*>(field)), row.field.size - 1u);
                    break;
                }
                case Control::List:
                    for (int k = 0; k < row.field.count; ++k) {
                        // The row name is a printf pattern, and row.value + k numbers the k-th box
                        // of the list. Box k writes element k at offset k * size.
                        auto* e = Get<QLineEdit>(QString::asprintf(row.name, row.value + k).toLatin1().constData());
                        EXPECT_EQ(e->maxLength(), row.field.size - 1);
                        e->setText(QStringLiteral("5%1").arg(k));
                        EXPECT_EQ(QString::fromLatin1(reinterpret_cast<char*>(field + k * row.field.size)),
                                  QStringLiteral("5%1").arg(k));
                    }
                    break;
                case Control::Check: {
                    auto* c = Get<QCheckBox>(row.name);
                    // Boxes that are disabled in this window are left out of the check.
                    if (!c->isEnabled()) break;
                    c->setChecked(!c->isChecked());
                    EXPECT_EQ(*field, c->isChecked() ? 1 : 0);
                    break;
                }
                case Control::Radio: {
                    // Show-only radio rows are skipped. Any other button writes its row's value as
                    // the field byte.
                    if (row.flags & row_flag::ShowOnly) break;
                    Get<QRadioButton>(row.name)->click();
                    EXPECT_EQ(*field, uint8_t(row.value));
                    break;
                }
                case Control::Number:
                    Get<QLineEdit>(row.name)->setText(QStringLiteral("7"));
                    // Only unconverted numbers are compared with 7, since a converted box stores a
                    // derived value. The field is read as I32 or as its first byte.
                    if (row.convert == Convert::None) {
                        EXPECT_EQ(row.field.kind == FieldKind::I32 ? reinterpret_cast<I32*>(field)->get() : *field, 7);
                    }
                    break;
                case Control::Slider:
                    // Slider fields hold signed bytes, so the stored byte is read back as int8_t.
                    Get<QSlider>(row.name)->setValue(row.value);
                    EXPECT_EQ(int8_t(*field), row.value);
                    break;
                default: break;
            }
        }
    }
}

// Covers the controls every port window shares: call number, name, mode box and the refresh on
// close.
TEST_F(ItemFormTest, CommonControls) {
    Start();
    window = Open(0);
    HoldDirectoryRefresh();
    // Both header flags are zeroed after the refresh is held, so the checks below see only what
    // typing sets.
    Config().header.numbers_changed = 0;
    Config().header.directory_refresh = 0;
    Type("CallNumberBox", "123456789012");
    // Twelve digits are typed and nine kept. The call number starts at byte 2 of the record, and
    // its tenth byte is the terminator.
    EXPECT_EQ(std::memcmp(Bytes(0) + 2, "123456789\0", 10), 0);
    EXPECT_EQ(Config().header.numbers_changed, 1);
    EXPECT_EQ(Config().header.directory_refresh, 1);
    Config().header.directory_refresh = 0;
    // 120 characters typed give a 98-character description.
    Type("NameBox", QString(120, QLatin1Char('d')));
    EXPECT_EQ(Config().records[0].description.view(), std::string(98, 'd'));
    EXPECT_EQ(Config().header.directory_refresh, 1);

    // Not a mode file: no mode box; in a mode file it shows and writes.
    EXPECT_FALSE(Shown("ModeBox"));
    // The window is reopened after the flag is set, so it is built for a mode file.
    Config().header.is_mode_file = 1;
    Reopen(0);
    EXPECT_TRUE(Shown("ModeBox"));
    Get<QCheckBox>("ModeBox")->click();
    // The mode box writes byte 111 of the record.
    EXPECT_EQ(Bytes(0)[111], 1);

    // Closing the window asks the directory to refresh.
    Config().header.directory_refresh = 0;
    // directory_refresh was zeroed just before, so the 1 comes from closing.
    form->CloseItemWindow(0);
    EXPECT_EQ(Config().header.directory_refresh, 1);
}

TEST_F(ItemFormTest, BPartEqualsAPart) {
    // Before start, the A and B parts are kept apart, with A holding group 39 and B holding group
    // 6.
    Start([](SYSTEM_CONFIG& c) {
        QXT_RECORD& r = c.records[0];
        r.b_equals_a = 0;
        r.a_groups.set(39, true);
        r.b_groups.set(6, true);
    });
    window = Open(0);
    EXPECT_TRUE(Get<QPushButton>("AserviceButton")->isEnabled());
    // Opens the A-part group window so the test can see it go once B equals A.
    Get<QPushButton>("AserviceButton")->click();
    QPointer<QWidget> a = window->group_window(true);
    ASSERT_TRUE(a);
    Config().header.groups_changed = 0;
    // Ticking the box copies the B groups over the A groups. All 32 bytes then match, group 6 is
    // in A, 39 is gone, and groups_changed is set.
    Get<QCheckBox>("ApartBpartCheckBox")->click();
    const QXT_RECORD& r = Config().records[0];
    EXPECT_EQ(r.b_equals_a, 1);
    EXPECT_EQ(std::memcmp(r.a_groups.g, r.b_groups.g, 32), 0);
    EXPECT_TRUE(r.a_groups.has(6));
    EXPECT_FALSE(r.a_groups.has(39));
    EXPECT_EQ(Config().header.groups_changed, 1);
    // With B equal to A, the A-part button is disabled and its window is hidden or deleted. The
    // item window no longer reports one.
    EXPECT_FALSE(Get<QPushButton>("AserviceButton")->isEnabled());
    EXPECT_TRUE(!a || a->isHidden());
    EXPECT_FALSE(window->group_window(true));
}

// Covers the extension windows: display and dial choices, hotline and hot numbers, hidden pages,
// and the per-type and per-board differences of records 4 and 5.
TEST_F(ItemFormTest, ExtensionFamily) {
    Start([](SYSTEM_CONFIG& c) {
        c.records[0].as<ExtensionBody>().display_mode = 2;
        c.records[0].as<ExtensionBody>().pulse_dial_swedish = 7;
    });
    window = Open(0);
    EXPECT_TRUE(Get<QRadioButton>("InternationalButton")->isChecked());  // anything but 1
    // Byte 264 keeps its loaded 7 when the window is only opened; it changes only when a button is
    // clicked below.
    EXPECT_EQ(Bytes(0)[264], 7);                                         // only shown
    EXPECT_TRUE(Get<QRadioButton>("FskButton")->isChecked());
    // The display buttons write codes to byte 272: FSK alerted 4, no display 0, and on record 5
    // FSK silent 3.
    Get<QRadioButton>("FskAlertedButton")->click();
    EXPECT_EQ(Bytes(0)[272], 4);
    Get<QRadioButton>("NoDisplayButton")->click();
    EXPECT_EQ(Bytes(0)[272], 0);
    Get<QRadioButton>("InternationalButton")->click();
    EXPECT_EQ(Bytes(0)[264], 0);
    // Eleven digits typed keep nine in the hotline number. HotNmb3 is element 3 and keeps five of
    // the six typed.
    Type("OffHookCallNumberBox", "12345678901");
    EXPECT_EQ(Config().records[0].as<ExtensionBody>().hotline_number.view(), "123456789");
    Type("HotNmb3", "123456");
    EXPECT_EQ(Config().records[0].as<ExtensionBody>().hot_number[3].view(), "12345");
    // The hot numbers, paging and advanced pages are kept but not offered.
    auto* pages = Get<QTabWidget>("PageControl1");
    // Page 0 stays offered; each later page is present but hidden.
    for (int i = 1; i < pages->count(); ++i) EXPECT_FALSE(pages->isTabVisible(i)) << i;

    // The intercom station's tone is not offered on an AEXT8.
    window = Open(4);
    EXPECT_FALSE(window->findChild<QCheckBox*>("LoopDisconnectEnableBox"));
    EXPECT_FALSE(window->findChild<QRadioButton*>("NoDisplayButton"));
    EXPECT_TRUE(Get<QCheckBox>("ToneBeforeDisconnectCheckBox")->isEnabled());
    // The window is closed before the board type changes, so the next Open builds it for an AEXT8
    // board, where the tone box is disabled.
    form->CloseItemWindow(4);
    Config().boards[0].board_type = board_type::AEXT8;
    window = Open(4);
    EXPECT_FALSE(Get<QCheckBox>("ToneBeforeDisconnectCheckBox")->isEnabled());

    // The digital telephone shows "No Display" for 0 but never writes it.
    Config().records[5].as<ExtensionBody>().display_mode = 0;
    window = Open(5);
    EXPECT_TRUE(Get<QRadioButton>("NoDisplayButton")->isChecked());
    EXPECT_FALSE(Get<QRadioButton>("NoDisplayButton")->isEnabled());
    Get<QRadioButton>("FskSilentButton")->click();
    // FSK silent writes 3 to byte 272, and the private box writes byte 364.
    EXPECT_EQ(Bytes(5)[272], 3);
    Get<QCheckBox>("PrivateCheckBox")->click();
    EXPECT_EQ(Bytes(5)[364], 1);
}

// Covers the trunk window: line feed conversion, text lengths, number boxes, the linked routing
// choices, gain sliders and its A-part group window.
TEST_F(ItemFormTest, TrunkWindow) {
    Start();
    window = Open(1);
    // The loaded value displays as 250. Typing 0 stores 1, and after reopening that byte displays
    // as 50, which fits 50 per step.
    EXPECT_EQ(Get<QLineEdit>("LineFeedValidBox")->text(), "250");
    Type("LineFeedValidBox", "0");
    EXPECT_EQ(Bytes(1)[277], 1);
    Reopen(1);
    EXPECT_EQ(Get<QLineEdit>("LineFeedValidBox")->text(), "50");
    Type("LineFeedValidBox", "120");
    // 120 stores 2, since 120/50 is rounded down.
    EXPECT_EQ(Bytes(1)[277], 2);

    // Of 120 characters, 99 are kept, and the byte after them, at 379 + 99, is the terminator.
    Type("GroupBox", QString(120, QLatin1Char('g')));
    EXPECT_EQ(Config().records[1].as<TrunkBody>().cdm_group.view(), std::string(99, 'g'));
    EXPECT_EQ(Bytes(1)[379 + 99], 0);
    // 13 characters give a nine-character prefix.
    Type("PrefixBox", "0123456789012");
    EXPECT_EQ(Config().records[1].as<TrunkBody>().prefix.view(), "012345678");

    // Text that is not a number stores 0.
    Type("TimedDelayBox", "abc");
    EXPECT_EQ(Config().records[1].as<TrunkBody>().timed_delay.get(), 0);
    Type("HuntingTimeoutBoxNight", "45");
    EXPECT_EQ(Config().records[1].as<TrunkBody>().hunt_timeout_night.get(), 45);

    // "Subdial + routeing" also ticks "Hookoff when routing".
    Get<QCheckBox>("HookoffWhenRoutingBox")->click();
    // The click clears byte 484, so the later 1 there comes from the routing choice.
    EXPECT_EQ(Bytes(1)[484], 0);
    Get<QRadioButton>("SubdialButton")->click();
    // Subdial writes 1 to byte 284 and also sets byte 484. Going back to Ignore writes 0 to 284
    // but leaves 484 set.
    EXPECT_EQ(Bytes(1)[284], 1);
    EXPECT_EQ(Bytes(1)[484], 1);
    Get<QRadioButton>("IgnoreButton")->click();
    EXPECT_EQ(Bytes(1)[284], 0);
    EXPECT_EQ(Bytes(1)[484], 1);

    // Timed only writes 0 to byte 340, and the 16 kHz button writes 1 to byte 276. Night route box
    // 3 writes element 2.
    Get<QRadioButton>("TimedOnlyButton")->click();
    EXPECT_EQ(Bytes(1)[340], 0);
    Get<QRadioButton>("CP16khz")->click();
    EXPECT_EQ(Bytes(1)[276], 1);
    Type("IncommingRouteBox3night", "4711");
    EXPECT_EQ(Config().records[1].as<TrunkBody>().route_night[2].view(), "4711");
    // The audio mute box exists but is hidden on a trunk.
    EXPECT_FALSE(Shown("AudioMuteBox"));

    // Receive and transmit gains are signed bytes at 262 and 263. The 0 dB button sets both back
    // to 0.
    Get<QSlider>("ReceiveTrackBar")->setValue(-7);
    Get<QSlider>("TransmitTrackBar")->setValue(9);
    EXPECT_EQ(int8_t(Bytes(1)[262]), -7);
    EXPECT_EQ(int8_t(Bytes(1)[263]), 9);
    Get<QPushButton>("ZeroDbButton")->click();
    EXPECT_EQ(Bytes(1)[262], 0);
    EXPECT_EQ(Bytes(1)[263], 0);

    // The trunk's group windows: groups 1..32 only.
    Config().records[1].b_equals_a = 0;
    Reopen(1);
    Get<QPushButton>("AserviceButton")->click();
    auto* a = qobject_cast<TSERVICE_GROUP_FORM*>(window->group_window(true));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->windowTitle(), "A part service group editor. Rack 1 Slot 1 Individual 2  Call 00");
    // The caption names the trunk's place, and the group editor works in the trunk category.
    EXPECT_EQ(a->category(), group_category::Trunk);
}

// Covers audio in/out on record 2 and the relay on record 3.
TEST_F(ItemFormTest, AudioAndRelayWindows) {
    Start();
    window = Open(2);
    // Signed gains are stored at 262 and 263, here -40 and 6.
    Get<QSlider>("InputTrackBar")->setValue(-40);
    Get<QSlider>("OutputTrackBar")->setValue(6);
    EXPECT_EQ(int8_t(Bytes(2)[262]), -40);
    EXPECT_EQ(int8_t(Bytes(2)[263]), 6);
    // Connect on ear writes 1 to byte 283. Incoming route box 5 writes element 4.
    Get<QRadioButton>("ConnectOnEarButton")->click();
    EXPECT_EQ(Bytes(2)[283], 1);
    Type("TimoutBoxIncomming", "15");
    EXPECT_EQ(Config().records[2].as<AudioBody>().in_timeout.get(), 15);
    Type("IncommingRoute5Box", "99");
    EXPECT_EQ(Config().records[2].as<AudioBody>().in_route[4].view(), "99");

    window = Open(3);
    // The relay window has no A-part button and no mode box.
    EXPECT_FALSE(window->findChild<QPushButton*>("AserviceButton"));
    EXPECT_FALSE(window->findChild<QCheckBox*>("ModeBox"));
    // Keep when disconnected stays disabled until the keys box writes 1 to byte 283.
    EXPECT_FALSE(Get<QCheckBox>("KeepWhenDisconnectedBox")->isEnabled());
    Get<QCheckBox>("KeysBox")->click();
    EXPECT_EQ(Bytes(3)[283], 1);
    EXPECT_TRUE(Get<QCheckBox>("KeepWhenDisconnectedBox")->isEnabled());
    // Normal closed writes 0 to byte 280.
    Get<QRadioButton>("NormalClosedButton")->click();
    EXPECT_EQ(Bytes(3)[280], 0);
    // The B button opens the B-part editor in the relay category; group_window(false) returns that
    // window.
    Get<QPushButton>("BserviceButton")->click();
    auto* b = qobject_cast<TSERVICE_GROUP_FORM*>(window->group_window(false));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->windowTitle(), "B part service group editor. Call #061");
    EXPECT_EQ(b->part(), group_part::B);
    EXPECT_EQ(b->category(), group_category::Relay);
}

// Covers the service windows whose controls change each other or convert their values.
TEST_F(ItemFormTest, ServiceSpecialCases) {
    Start([](SYSTEM_CONFIG& c) {
        // The alias record starts at rotation position 7 so the reset on opening can be seen.
        c.records[Service(qxt_type::NumberAlias)].as<NumberAliasBody>().rotation_position = 7;
    });
    // Number alias: showing the record resets its rotation.
    int alias = Service(qxt_type::NumberAlias);
    window = Open(alias);
    // Byte 343 holds the rotation and reads 0 once the window is open.
    EXPECT_EQ(Bytes(alias)[343], 0);
    EXPECT_EQ(Get<QLineEdit>("Call1")->text(), "10");

    // Ringing group members.
    int ringing = Service(qxt_type::RingingGroup);
    window = Open(ringing);
    // Box Call2 writes member 1. Ten digits in Call10 keep nine in member 9.
    Type("Call2", "11");
    Type("Call10", "1234567890");
    EXPECT_EQ(Config().records[ringing].as<RingingGroupBody>().members[1].view(), "11");
    EXPECT_EQ(Config().records[ringing].as<RingingGroupBody>().members[9].view(), "123456789");

    // Call pickup: the list only with "from list only"; collecting clears and locks the others.
    int pickup = Service(qxt_type::CallPickup);
    window = Open(pickup);
    // The call list and its parent box stay hidden until "list only" is ticked.
    EXPECT_FALSE(Shown("CallList"));
    EXPECT_FALSE(Get("CallList")->parentWidget()->isVisibleTo(window));  // its box too
    Get<QCheckBox>("ListOnlyBox")->click();
    EXPECT_TRUE(Shown("CallList"));
    Get<QCheckBox>("CollectPickupNumberBox")->click();
    // Collecting writes bytes 342..345 as 0, 0, 0, 1, clearing the three other choices and
    // disabling their boxes. Unticking enables them again.
    EXPECT_EQ(std::memcmp(Bytes(pickup) + 342, "\0\0\0\1", 4), 0);
    for (const char* n : {"PickupIncomingBox", "PickupInternalBox", "ListOnlyBox"})
        EXPECT_FALSE(Get<QCheckBox>(n)->isEnabled()) << n;
    Get<QCheckBox>("CollectPickupNumberBox")->click();
    EXPECT_TRUE(Get<QCheckBox>("PickupIncomingBox")->isEnabled());

    // Music when free: the channel only with "Connect".
    int music = Service(qxt_type::MusicWhenFree);
    window = Open(music);
    // The channel box starts enabled. Disconnect writes 1 to byte 252 and disables it.
    EXPECT_TRUE(Get<QLineEdit>("MusicChannelBox")->isEnabled());
    Get<QRadioButton>("DisconnectMusicButton")->click();
    EXPECT_EQ(Bytes(music)[252], 1);
    EXPECT_FALSE(Get<QLineEdit>("MusicChannelBox")->isEnabled());

    // Semi-duplex conference: direct-in drives "Speaking" and "Await".
    int semi = Service(qxt_type::SemiDuplexConference);
    window = Open(semi);
    // Speaking shows until direct in is ticked. Ticking writes 0 to bytes 343 and 344 and hides
    // Speaking and Await. Unticking writes 1 to both and shows Await again.
    EXPECT_TRUE(Shown("SpeakingBox"));
    Get<QCheckBox>("DirectInBox")->click();
    EXPECT_EQ(std::memcmp(Bytes(semi) + 343, "\0\0", 2), 0);
    EXPECT_FALSE(Shown("SpeakingBox"));
    EXPECT_FALSE(Shown("AwaitRingingBox"));
    Get<QCheckBox>("DirectInBox")->click();
    EXPECT_EQ(std::memcmp(Bytes(semi) + 343, "\1\1", 2), 0);
    EXPECT_TRUE(Shown("AwaitRingingBox"));
    // Collect members hides the call list.
    Get<QRadioButton>("CollectMembersButton")->click();
    EXPECT_FALSE(Shown("CallList"));
    Type("MasterBox", "21");
    EXPECT_EQ(Config().records[semi].as<SemiDuplexConferenceBody>().master.view(), "21");

    // Do not disturb: hours clamped, boxes shown with their choice.
    int dnd = Service(qxt_type::DoNotDisturb);
    window = Open(dnd);
    // The loaded choices leave the transfer box hidden and the time box shown.
    EXPECT_FALSE(Shown("TransferBox"));
    EXPECT_TRUE(Shown("TimeBox"));
    // Hours clamp to 1..23 as in NumberBoxValue: 30 stores 23 and 0 stores 1.
    Type("TimeBox", "30");
    EXPECT_EQ(Config().records[dnd].as<DoNotDisturbBody>().timeout_hours.get(), 23);
    Type("TimeBox", "0");
    EXPECT_EQ(Config().records[dnd].as<DoNotDisturbBody>().timeout_hours.get(), 1);
    // No timeout hides the time box. Fixed transfer writes 2 to byte 252 and shows the transfer
    // box.
    Get<QRadioButton>("NoTimeoutButton")->click();
    EXPECT_FALSE(Shown("TimeBox"));
    Get<QRadioButton>("FixedTransferButton")->click();
    EXPECT_EQ(Bytes(dnd)[252], 2);
    EXPECT_TRUE(Shown("TransferBox"));
    // The disturbers editor is reached as the A-part group window. Ticking group 40 there sets
    // group 40 in the record's A groups.
    Get<QPushButton>("SelectDisturbersButton")->click();
    auto* disturbers = qobject_cast<TSERVICE_GROUP_FORM*>(window->group_window(true));
    ASSERT_TRUE(disturbers);
    EXPECT_EQ(disturbers->windowTitle(), "Bpart servicegroups used by exension in do not disturb mode");
    disturbers->tick(40)->click();
    EXPECT_TRUE(Config().records[dnd].a_groups.has(40));

    // Paging and alarm: "abc" as time-out stores 0; the codes of the buttons.
    int paging = Service(qxt_type::PagingCall);
    window = Open(paging);
    // "abc" is no number, so 0 is stored.
    Type("TimeoutBox", "abc");
    EXPECT_EQ(Config().records[paging].as<PagingBody>().timeout_minutes.get(), 0);
    // The codes land in bytes 248 and 251: high priority as 6, sound 4 as 5.
    Get<QRadioButton>("HighPriorityButton")->click();
    Get<QRadioButton>("Sound4Button")->click();
    EXPECT_EQ(Bytes(paging)[248], 6);
    EXPECT_EQ(Bytes(paging)[251], 5);
    int alarm = Service(qxt_type::AlarmCall);
    window = Open(alarm);
    // The loaded alarm tone shows as seven short one long. No tone writes 1 to byte 256, and low
    // priority writes 2 to byte 248.
    EXPECT_TRUE(Get<QRadioButton>("SevenShortOneLongButton")->isChecked());
    Get<QRadioButton>("NoToneButton")->click();
    EXPECT_EQ(Bytes(alarm)[256], 1);
    Get<QRadioButton>("LowPriorityButton")->click();
    EXPECT_EQ(Bytes(alarm)[248], 2);

    int shortnum = Service(qxt_type::ShortNumber);
    window = Open(shortnum);
    // Of 80 characters, 69 are kept in the dial string.
    Type("DialStringBox", QString(80, QLatin1Char('1')));
    EXPECT_EQ(Config().records[shortnum].as<ShortNumberBody>().dial_string.view().size(), 69u);
    // Only four characters are read, as in ReadNumberBox's "12345" case, so 1234 is stored.
    Type("DigitsBox", "12345");
    EXPECT_EQ(Config().records[shortnum].as<ShortNumberBody>().digit_count.get(), 1234);
}

}  // namespace
}  // namespace qx::editor
