// The rows of every item window: which control edits which field.
#include <array>
#include <cstddef>

#include "config/codes.h"
#include "editor/item_form.h"
#include "editor/service_group_form.h"

namespace qx::editor {

namespace {

namespace rf = row_flag;

// Only the caption is set. The name stays nullptr, the field stays an empty FieldRef and the value
// stays 0, so a Page row marks a break between tab pages and edits no record byte.
constexpr ItemRow Page(const char* caption) { return {Control::Page, nullptr, caption}; }
// Flags copies the row and ORs in the bit, so this is a normal Page row that also carries Hidden.
// The rows after it are still built under that page.
constexpr ItemRow HiddenPage(const char* caption) { return Page(caption).Flags(rf::Hidden); }
// A nullptr caption gives an uncaptioned box. The tables use Box(nullptr) to close the previous
// captioned box, so the rows that follow are no longer grouped under that caption.
constexpr ItemRow Box(const char* caption) { return {Control::Box, nullptr, caption}; }
// Carries no name, caption or field; only its position in the row sequence matters.
constexpr ItemRow Column() { return {Control::Column}; }
// Later members keep their defaults: value 0, max 0, Convert::None, no flags, when and others
// nullptr.
constexpr ItemRow TextBox(const char* name, const char* caption, FieldRef f) {
    return {Control::Text, name, caption, f};
}
// Value and max are written as 0 only to reach the convert member in aggregate order. A Number row
// uses neither of them.
constexpr ItemRow NumberBox(const char* name, const char* caption, FieldRef f, Convert c = Convert::None) {
    return {Control::Number, name, caption, f, 0, 0, c};
}
// The field is a byte flag. The row has no value, so it encodes only ticked or unticked.
constexpr ItemRow Check(const char* name, const char* caption, FieldRef f) {
    return {Control::Check, name, caption, f};
}
// `value` is the byte this button stands for. Every radio of one group names the same field and
// gives a different value, for example 0, 1 and 2 for a three-way choice.
constexpr ItemRow Radio(const char* name, const char* caption, FieldRef f, int value) {
    return {Control::Radio, name, caption, f, value};
}
// Boxes `pattern` first.. of a text array, labelled by `label` (a pattern too).
constexpr ItemRow List(const char* pattern, const char* label, FieldRef f, int first = 1) {
    // `first` goes into value and is the number given to the first box. It defaults to 1, so
    // List("Call%d", ...) numbers its boxes Call1, Call2 and so on; kExtensionHidden passes 0 so
    // its boxes start at HotNmb0.
    return {Control::List, pattern, label, f, first};
}
// Min goes into value and max into max. For example, Slider(..., -15, 15) on the trunk spans 31
// steps with 0 in the middle.
constexpr ItemRow Slider(const char* name, const char* caption, FieldRef f, int min, int max) {
    return {Control::Slider, name, caption, f, min, max};
}
// Name and caption are fixed, so every table that uses it gets a button called ZeroDbButton. The
// field is empty because the button writes through the sliders of the same window, not through a
// field of its own.
constexpr ItemRow ZeroDb() { return {Control::ZeroLevels, "ZeroDbButton", "0dB"}; }
// The GroupWindow is stored as its int in value, so GroupWindow::Paged is held as 2. The field is
// left empty because the button opens a window instead of writing a byte.
constexpr ItemRow GroupsButton(const char* name, const char* caption, GroupWindow w) {
    return {Control::Groups, name, caption, {}, int(w)};
}
// No field is set. Nothing in the row points into the record, so ticking it cannot change record
// bytes.
constexpr ItemRow Inert(const char* name, const char* caption) { return {Control::Inert, name, caption}; }
// Only the field is set. There is no name or caption, so no control can be looked up or labelled
// for this row.
constexpr ItemRow ResetOnLoad(FieldRef f) { return {Control::ResetOnLoad, nullptr, nullptr, f}; }

// Concatenates fixed-size row arrays at compile time. The result length is the fold N1 + N2 + ...,
// and each part is copied in the order the arguments are given.
template <std::size_t... N>
constexpr auto Join(const std::array<ItemRow, N>&... parts) {
    // The zero-length part kNone adds 0 to this sum.
    std::array<ItemRow, (N + ...)> out{};
    // `i` is the write position. The comma fold copies part k at offset i and then advances i by
    // that part's N. For kAnalogueExtension the parts have 1, 4, 2, 3, 5 and 7 rows, so they land
    // at 0, 1, 5, 7, 10 and 17, and the total is 22.
    std::size_t i = 0;
    ((std::copy(parts.begin(), parts.end(), out.begin() + i), i += N), ...);
    // The result is returned by value, so each named table owns its own copy of the shared parts
    // such as kFsk and kHotline.
    return out;
}
// Each argument must convert to ItemRow. The array length is the number of arguments, so adding a
// row to a table needs no size written anywhere.
template <class... R>
constexpr std::array<ItemRow, sizeof...(R)> Rows(R... rows) {
    // The pack expands into brace initialisation in argument order, and that order becomes the
    // layout order.
    return {rows...};
}

// ---- Extension family -----------------------------------------------------

using Ext = ExtensionBody;
// The enable check comes before Box(...), so it sits outside the box it governs. Both radios write
// pulse_dial_swedish: Swedish stores 1 and International stores 0. International also carries
// Otherwise, which its flag definition describes as a radio shown selected for any value its group
// lacks.
constexpr auto kPulseDial =
    Rows(Check("LoopDisconnectEnableBox", "Loop disconnect dialling", QX_BODY(Ext, pulse_dial_enabled)),
         Box("Loop disconnect dialling"), Radio("SwedishButton", "Swedish", QX_BODY(Ext, pulse_dial_swedish), 1),
         Radio("InternationalButton", "International", QX_BODY(Ext, pulse_dial_swedish), 0).Flags(rf::Otherwise));
// Opens the Display box. Tables that include kFsk without this part place the FSK radios in a box
// they open themselves.
constexpr auto kNoDisplay = Rows(Box("Display"), Radio("NoDisplayButton", "No Display", QX_BODY(Ext, display_mode), 0));
// Holds only the display_mode values 2, 3 and 4. The caller decides which box they fall into and
// whether a 0 radio comes first.
constexpr auto kFsk = Rows(Radio("FskButton", "FSK", QX_BODY(Ext, display_mode), 2),
                           Radio("FskSilentButton", "FSK time update silent", QX_BODY(Ext, display_mode), 3),
                           Radio("FskAlertedButton", "FSK time update alerted", QX_BODY(Ext, display_mode), 4));
// Box(nullptr) ends the "Dial on hook off" box after the number, so the knock-knock check stands
// in an uncaptioned box of its own.
constexpr auto kHotline = Rows(Box("Dial on hook off"),
                               Check("DialOnHookOffCheckBox", "Dial on hook off", QX_BODY(Ext, hotline_enabled)),
                               TextBox("OffHookCallNumberBox", "Number", QX_BODY(Ext, hotline_number)), Box(nullptr),
                               Check("KnockKnockCheckBox", "Knock-knock tone", QX_BODY(Ext, knock_knock)));
// Pages kept for their fields but not offered.
constexpr auto kExtensionHidden =
    Rows(HiddenPage("Paging"), HiddenPage("Advanced"), Inert("DebugCheckBox", "Debug"),
         Check("LoggingEnableCheckBox", "Logging", QX_BODY(Ext, logging)), HiddenPage("Hot numbers"),
         Check("HotNumbersEnableBox", "Hot numbers enabled", QX_BODY(Ext, hot_numbers_enabled)),
         List("HotNmb%d", "Key %d", QX_BODY(Ext, hot_number), 0));

// 22 rows in total: one page row followed by five shared parts, as traced at Join.
constexpr auto kAnalogueExtension =
    Join(Rows(Page("Extension")), kPulseDial, kNoDisplay, kFsk, kHotline, kExtensionHidden);
// The Display box is opened here without the No Display radio, so only FSK values 2, 3 and 4 can
// be chosen. The tone check carries NotOnAext8, which by its flag definition disables it when the
// board is an AEXT8.
constexpr auto kIntercomStation =
    Join(Rows(Page("Intercom station"), Box("Display")), kFsk, kHotline,
         Rows(Box("Tone"),
              Check("ToneBeforeDisconnectCheckBox", "Before Disconnect", QX_BODY(Ext, tone_before_disconnect))
                  .Flags(rf::NotOnAext8)),
         kExtensionHidden);
// The No Display radio keeps value 0 but is ShowOnly, so by its flag definition it reflects a 0 in
// display_mode without writing one. The Display box is opened by hand because kNoDisplay would
// bring the radio without that flag.
constexpr auto kDigitalTelephone =
    Join(Rows(Page("Digital telephone"), Box("Display"),
              Radio("NoDisplayButton", "No Display", QX_BODY(Ext, display_mode), 0).Flags(rf::ShowOnly)),
         kFsk, kHotline, Rows(Check("PrivateCheckBox", "No direct-in", QX_BODY(Ext, no_direct_in))), kExtensionHidden);

// Has no Page row; the whole table is one box with a list whose boxes are numbered from the
// default 1.
constexpr auto kCommandGroupUnit = Rows(Box("Dial strings"), List("DialBox%d", "#%d", QX_BODY(TalkBackBody, cg_dial)));

// ---- Trunk, audio, relay ------------------------------------------------

using Tr = TrunkBody;
// Three pages, split by the Page rows "Generel", "Outgoing" and "Incoming". Captions keep the
// spelling the window shows. Both level sliders span -15..15 and are followed by the 0dB button.
// Line feed uses the LineFeedMs conversion, while the other number boxes store what they read. The
// subdial radio (value 1) names HookoffWhenRoutingBox as the box it ticks. Column() puts the
// night-mode box to the right of the day-mode box.
constexpr auto kTrunk = Rows(
    Page("Generel"), Box("Line"),
    NumberBox("LineFeedValidBox", "Line feed valid (ms)", QX_BODY(Tr, line_feed_valid), Convert::LineFeedMs),
    Check("BlockWhenNoLineFeedBox", "Block when no line feed", QX_BODY(Tr, block_no_line_feed)),
    Box("Charge pulse"), Radio("CP12khz", "12 kHz", QX_BODY(Tr, cp_16khz), 0),
    Radio("CP16khz", "16 kHz", QX_BODY(Tr, cp_16khz), 1), Box("Levels"),
    Slider("ReceiveTrackBar", "Receive", QX_BODY(Tr, rx_level), -15, 15),
    Slider("TransmitTrackBar", "Transmit", QX_BODY(Tr, tx_level), -15, 15), ZeroDb(), Box(nullptr),
    TextBox("GroupBox", "Call data manager group", QX_BODY(Tr, cdm_group)),
    Check("LoggingCheckBox", "Logging", QX_BODY(Tr, logging)),

    Page("Outgoing"), Box("B answer"), Radio("NoRingingToneButton", "No ringing tone", QX_BODY(Tr, b_answer_mode), 2),
    Radio("PolarityReversalButton", "Polarity reversal", QX_BODY(Tr, b_answer_mode), 1),
    Radio("TimedOnlyButton", "Timed only", QX_BODY(Tr, b_answer_mode), 0),
    NumberBox("TimedDelayBox", "Timeout", QX_BODY(Tr, timed_delay)), Box(nullptr),
    Check("ReleaseOnNoBBox", "Release on no B number", QX_BODY(Tr, release_on_empty_b)),
    TextBox("PrefixBox", "Prefix", QX_BODY(Tr, prefix)),
    Check("WaitForDialToneBox", "Wait for dial tone", QX_BODY(Tr, await_dial_tone)),
    Check("AudioMuteBox", "Audio mute when dialing out", QX_BODY(Tr, prefix_mute)).Flags(rf::Hidden),
    Check("BusyToneDisconnectBox", "Busy tone disconect", QX_BODY(Tr, busy_tone_disconnect)),
    NumberBox("BusyTimeOutBox", "Busy timeout", QX_BODY(Tr, busy_timeout)),

    Page("Incoming"), Box("Incoming calls"), Radio("IgnoreButton", "Ignore", QX_BODY(Tr, incoming_mode), 0),
    Radio("RouteingButton", "Routeing", QX_BODY(Tr, incoming_mode), 2),
    Radio("SubdialButton", "Subdial + routeing", QX_BODY(Tr, incoming_mode), 1).Ticks("HookoffWhenRoutingBox"),
    Check("HookoffWhenRoutingBox", "Hookoff when routing", QX_BODY(Tr, hookoff_when_routing)),
    NumberBox("DelayBeforeHuntingBox", "Delay before hunting", QX_BODY(Tr, delay_before_hunting)),
    Box("Day mode"), List("IncommingRouteBox%dday", "#%d", QX_BODY(Tr, route_day)),
    NumberBox("HuntingTimeoutBoxDay", "Ringing time", QX_BODY(Tr, hunt_timeout_day)), Column(), Box("Night mode"),
    List("IncommingRouteBox%dnight", "#%d", QX_BODY(Tr, route_night)),
    NumberBox("HuntingTimeoutBoxNight", "Ringing time", QX_BODY(Tr, hunt_timeout_night)));

using Au = AudioBody;
// Outgoing and Incoming each split into two columns with Column(). The Levels page puts its
// sliders straight on the page, with no box. The input slider spans -40..10 and the output slider
// -30..6, so the two ranges differ in both ends.
constexpr auto kAudio = Rows(
    Page("Outgoing"), Box("M output"),
    Check("MoutPulseWhenSeized", "Pulse when seized", QX_BODY(Au, out_m_pulse_seized)),
    Check("MoutCloseWhenSeized", "Closed when seized", QX_BODY(Au, out_m_close_seized)),
    Check("MoutCloseWhenConn", "Closed when connected", QX_BODY(Au, out_m_close_connected)), Box("Ear input"),
    Radio("ConnectOnEarButton", "Conect on ear signal", QX_BODY(Au, out_ear_acknowledge), 1),
    Radio("IgnoreEarButton", "Ignore ear input", QX_BODY(Au, out_ear_acknowledge), 0),
    Check("EarDisconnectOnNoEar", "Disconnect on no ear signal", QX_BODY(Au, out_disconnect_no_ear)), Column(),
    Box("Audio"),
    Check("OutAudioInputBox", "Audio Input", QX_BODY(Au, out_audio_in)),
    Check("OutAudioOutputBox", "Audio Output", QX_BODY(Au, out_audio_out)),
    Check("MultipleListenersBox", "Multiple listeners", QX_BODY(Au, multiple_listeners)), Box("Time-out"),
    Check("OutUseTimeoutBox", "Use timeout", QX_BODY(Au, out_timeout_enabled)),
    NumberBox("TimeoutBoxOutgoing", "Minutes", QX_BODY(Au, out_timeout)),

    Page("Incoming"), Box("Ear input"),
    Check("InDisconnectOnNoEar", "Disconnect on no ear signal", QX_BODY(Au, in_disconnect_no_ear)),
    Check("InConnectOnEar", "Connect on ear signal", QX_BODY(Au, in_connect_on_ear)), Box("M output"),
    Check("MinPulseWhenSeized", "Pulse when seized", QX_BODY(Au, in_m_pulse_seized)),
    Check("MinCloseWhenSeized", "Closed when seized", QX_BODY(Au, in_m_close_seized)),
    Check("MinCloseWhenConnected", "Closed when connected", QX_BODY(Au, in_m_close_connected)), Box("Audio"),
    Check("InAudioInputBox", "Audio input", QX_BODY(Au, in_audio_in)),
    Check("InAudioOutputBox", "Audio output", QX_BODY(Au, in_audio_out)), Column(), Box("Time-out"),
    Check("InUseTimeoutBox", "Use timeout", QX_BODY(Au, in_timeout_enabled)),
    NumberBox("TimoutBoxIncomming", "Minutes", QX_BODY(Au, in_timeout)), Box("Routing"),
    List("IncommingRoute%dBox", "#%d", QX_BODY(Au, in_route)),
    NumberBox("HuntingTimeoutBox", "Hunting time-out", QX_BODY(Au, hunt_timeout)),

    Page("Levels"), Slider("InputTrackBar", "Input", QX_BODY(Au, in_level), -40, 10),
    Slider("OutputTrackBar", "Output", QX_BODY(Au, out_level), -30, 6), ZeroDb());

using Re = RelayBody;
// Has no Page row. Normal Open stores 1 and Normal Closed stores 0 in normally_open.
// KeepWhenDisconnectedBox is enabled only while KeysBox is ticked.
constexpr auto kRelay =
    Rows(Box("Relay mode"), Radio("NormalOpenButton", "Normal Open", QX_BODY(Re, normally_open), 1),
         Radio("NormalClosedButton", "Normal Closed", QX_BODY(Re, normally_open), 0), Box("Activated by"),
         Check("RingingBox", "Ringing", QX_BODY(Re, on_ringing)), Check("PaBox", "PA", QX_BODY(Re, on_pa)),
         Check("KeysBox", "Keys  (* and #)", QX_BODY(Re, on_keys)),
         Check("KeepWhenDisconnectedBox", "Keep when disconnected", QX_BODY(Re, keep_when_disconnected))
             .EnableWhen("KeysBox"));

// ---- Services -------------------------------------------------------------

constexpr auto kPriorityCall =
    Rows(Check("OverrideBox", "Override privilege settings", QX_BODY(PriorityCallBody, override_privilege)),
         Check("DoubleCallBox", "Double call enable", QX_BODY(PriorityCallBody, double_call_enable)), Box("First call"),
         Radio("FirstCallPriorityButton", "First call is priority", QX_BODY(PriorityCallBody, first_call_priority), 1),
         Radio("FirstCallDirectInButton", "First call is direct in", QX_BODY(PriorityCallBody, first_call_priority),
               0));

// Two text fields and one digit count, with no boxes or pages.
constexpr auto kShortNumber =
    Rows(TextBox("DialStringBox", "Dial string", QX_BODY(ShortNumberBody, dial_string)),
         TextBox("TerminateBox", "Terminate string", QX_BODY(ShortNumberBody, terminate_string)),
         NumberBox("DigitsBox", "Number of digits", QX_BODY(ShortNumberBody, digit_count)));

using Pg = PagingBody;
// The priority radios store 1, 5 and 6, and the sound radios store 0 and 2 to 5; the stored
// numbers follow neither the button order nor a step of one. The last row opens the Paged group
// window.
constexpr auto kPaging = Rows(
    NumberBox("TimeoutBox", "Time-out (minutes)", QX_BODY(Pg, timeout_minutes)), Box("Priority"),
    Radio("LowPriorityButton", "Low priority", QX_BODY(Pg, priority), 1),
    Radio("MediumPriorityButton", "Medium priority", QX_BODY(Pg, priority), 5),
    Radio("HighPriorityButton", "High priority", QX_BODY(Pg, priority), 6), Box("Attention sound"),
    Radio("NoSoundButton", "No sound", QX_BODY(Pg, attention_sound), 0),
    Radio("Sound1Button", "Sound 1", QX_BODY(Pg, attention_sound), 2),
    Radio("Sound2Button", "Sound 2", QX_BODY(Pg, attention_sound), 3),
    Radio("Sound3Button", "Sound 3", QX_BODY(Pg, attention_sound), 4),
    Radio("Sound4Button", "Sound 4", QX_BODY(Pg, attention_sound), 5), Box(nullptr),
    Check("InterruptBusyBox", "Interrupt busy extensions", QX_BODY(Pg, interrupt_busy)),
    Check("MaxVolumeBox", "Max volume", QX_BODY(Pg, max_volume)),
    Check("AllowAnsweringBox", "Allow answering", QX_BODY(Pg, allow_answering)),
    Check("ClosePaCallBox", "Close PA call", QX_BODY(Pg, close_on_answer)),
    GroupsButton("PagedGroupsButton", "Paged service groups", GroupWindow::Paged));

// Both selection radios write first_free: First free stores 1 and Round going stores 0.
// rotation_position has no control and is only listed so it is reset each time the window opens.
constexpr auto kNumberAlias =
    Rows(Box("Numbers"), List("Call%d", "#%d", QX_BODY(NumberAliasBody, targets)), Box("Selection"),
         Radio("FirstFreeButton", "First free", QX_BODY(NumberAliasBody, first_free), 1),
         Radio("RoundGoingButton", "Round going", QX_BODY(NumberAliasBody, first_free), 0),
         ResetOnLoad(QX_BODY(NumberAliasBody, rotation_position)));

// One byte, order_mode, takes 0 to 3 in button order.
constexpr auto kWakeUp =
    Rows(Box("Wake up"), Radio("CancelWakeUpButton", "Cancel wake up", QX_BODY(WakeUpOrderBody, order_mode), 0),
         Radio("SingleWakeUpButton", "Order single wake up", QX_BODY(WakeUpOrderBody, order_mode), 1),
         Radio("RepeatedWakeUpButton", "Order repeated wake up", QX_BODY(WakeUpOrderBody, order_mode), 2),
         Radio("CancelAllWakeUpsButton", "Cancel all wake ups", QX_BODY(WakeUpOrderBody, order_mode), 3));

// set_what takes 0 for date, 1 for time and 2 for both. The uncaptioned box keeps the distribute
// check outside the "Set" box.
constexpr auto kSetDateTime =
    Rows(Box("Set"), Radio("DateButton", "Date", QX_BODY(SetDateTimeBody, set_what), 0),
         Radio("TimeButton", "Time", QX_BODY(SetDateTimeBody, set_what), 1),
         Radio("DateAndTimeButton", "Date and time", QX_BODY(SetDateTimeBody, set_what), 2), Box(nullptr),
         Check("DistributeTimeBox", "Distribute time after call", QX_BODY(SetDateTimeBody, distribute_time)));

// A list of member numbers numbered from 1, and one check in an uncaptioned box.
constexpr auto kRingingGroup =
    Rows(Box("Members"), List("Call%d", "#%d", QX_BODY(RingingGroupBody, members)), Box(nullptr),
         Check("ConnectBusyBox", "Connect busy members getting", QX_BODY(RingingGroupBody, connect_busy)));

using Pu = CallPickupBody;
// The three pickup checks are enabled only while CollectPickupNumberBox is unticked. That box,
// when ticked, also names all three in its comma-separated Clears list. The number list is shown
// only while ListOnlyBox is ticked.
constexpr auto kCallPickup =
    Rows(Check("PickupIncomingBox", "Pickup incoming calls", QX_BODY(Pu, pickup_incoming))
             .EnableUnless("CollectPickupNumberBox"),
         Check("PickupInternalBox", "Pickup internal calls", QX_BODY(Pu, pickup_internal))
             .EnableUnless("CollectPickupNumberBox"),
         Check("ListOnlyBox", "Pickup from list only", QX_BODY(Pu, list_only)).EnableUnless("CollectPickupNumberBox"),
         Check("CollectPickupNumberBox", "Collect pickup number", QX_BODY(Pu, collect_number))
             .Clears("PickupIncomingBox,PickupInternalBox,ListOnlyBox"),
         Box("Call numbers"), List("Call%d", "#%d", QX_BODY(Pu, numbers)).ShowWhen("ListOnlyBox"));

// disconnect_music stores 0 for connect and 1 for disconnect. The channel box is enabled only
// while the connect radio (0) is selected.
constexpr auto kMusicWhenFree =
    Rows(Box("Music"),
         Radio("ConnectMusicButton", "Connect music when free", QX_BODY(MusicWhenFreeBody, disconnect_music), 0),
         Radio("DisconnectMusicButton", "Disconnect music when free", QX_BODY(MusicWhenFreeBody, disconnect_music), 1),
         TextBox("MusicChannelBox", "Music channel", QX_BODY(MusicWhenFreeBody, music_channel))
             .EnableWhen("ConnectMusicButton"));

using Sd = SemiDuplexConferenceBody;
// The member list shows only while the table radio (value 0) is selected. DirectInBox drives
// SpeakingBox through FollowsOthers. Both SpeakingBox and AwaitRingingBox are visible only while
// DirectInBox is ticked.
constexpr auto kSemiDuplex =
    Rows(Box("Members"), Radio("UseTableButton", "Use table of conference members", QX_BODY(Sd, collect_members), 0),
         Radio("CollectMembersButton", "Collect conference members", QX_BODY(Sd, collect_members), 1),
         List("Call%d", "#%d", QX_BODY(Sd, members)).ShowWhen("UseTableButton"), Box(nullptr),
         Check("DirectInBox", "Direct-in", QX_BODY(Sd, direct_in)).Drives("SpeakingBox"),
         Check("SpeakingBox", "Speaking when direct-in", QX_BODY(Sd, speak_when_direct_in)).ShowWhen("DirectInBox"),
         Check("AwaitRingingBox", "Await one ringing signal", QX_BODY(Sd, await_ringing)).ShowWhen("DirectInBox"),
         TextBox("MasterBox", "Master", QX_BODY(Sd, master)));

using Al = AlarmCallBody;
// Reuses the names TimeoutBox, LowPriorityButton and so on from kPaging, but the priorities here
// store 2, 3 and 4. The No tone radio is listed last yet stores 1, below the other tones, which
// use 2 to 8.
constexpr auto kAlarm = Rows(
    NumberBox("TimeoutBox", "Time-out (minutes)", QX_BODY(Al, timeout_minutes)), Box("Priority"),
    Radio("LowPriorityButton", "Low priority", QX_BODY(Al, priority), 2),
    Radio("MediumPriorityButton", "Medium priority", QX_BODY(Al, priority), 3),
    Radio("HighPriorityButton", "High priority", QX_BODY(Al, priority), 4), Box("Alarm tone"),
    Radio("ContinousToneButton", "Continous tone", QX_BODY(Al, alarm_tone), 2),
    Radio("ToneFollowingInputButton", "Tone following input", QX_BODY(Al, alarm_tone), 3),
    Radio("AlternatingOnOffButton", "Alternating on/off", QX_BODY(Al, alarm_tone), 4),
    Radio("AlternatingFrequenciesButton", "Alternating frequencies", QX_BODY(Al, alarm_tone), 5),
    Radio("RepeatedRisingButton", "Repeated rising frequency", QX_BODY(Al, alarm_tone), 6),
    Radio("RisingFallingButton", "Rising then falling frequency", QX_BODY(Al, alarm_tone), 7),
    Radio("SevenShortOneLongButton", "Repeated 7 short and 1 long", QX_BODY(Al, alarm_tone), 8),
    Radio("NoToneButton", "No tone", QX_BODY(Al, alarm_tone), 1), Box(nullptr),
    Check("InterruptBusyBox", "Interrupt busy extensions", QX_BODY(Al, interrupt_busy)),
    GroupsButton("AlarmedGroupsButton", "Alarmed service groups", GroupWindow::Alarmed));

using Ms = ModeSelectBody;
// Ten radios, each storing the digit in its own name and caption, 0 to 9.
constexpr auto kModeSelect = Rows(
    Box("Mode file"), Radio("Mode0Button", "Mode0.mcf", QX_BODY(Ms, mode_file_number), 0),
    Radio("Mode1Button", "Mode1.mcf", QX_BODY(Ms, mode_file_number), 1),
    Radio("Mode2Button", "Mode2.mcf", QX_BODY(Ms, mode_file_number), 2),
    Radio("Mode3Button", "Mode3.mcf", QX_BODY(Ms, mode_file_number), 3),
    Radio("Mode4Button", "Mode4.mcf", QX_BODY(Ms, mode_file_number), 4),
    Radio("Mode5Button", "Mode5.mcf", QX_BODY(Ms, mode_file_number), 5),
    Radio("Mode6Button", "Mode6.mcf", QX_BODY(Ms, mode_file_number), 6),
    Radio("Mode7Button", "Mode7.mcf", QX_BODY(Ms, mode_file_number), 7),
    Radio("Mode8Button", "Mode8.mcf", QX_BODY(Ms, mode_file_number), 8),
    Radio("Mode9Button", "Mode9.mcf", QX_BODY(Ms, mode_file_number), 9));

using Dn = DoNotDisturbBody;
// The transfer number shows only while Fixed (value 2) is selected. The hours box shows only while
// the time-out radio (value 1) is selected, and its reading goes through the DndHours conversion.
// The last row opens the DoNotDisturb group window.
constexpr auto kDoNotDisturb =
    Rows(Box("Transfer"), Radio("CancelButton", "Cancel", QX_BODY(Dn, transfer_mode), 0),
         Radio("CollectTransferButton", "Collect transfer to number", QX_BODY(Dn, transfer_mode), 1),
         Radio("FixedTransferButton", "Fixed transfer to number:", QX_BODY(Dn, transfer_mode), 2),
         TextBox("TransferBox", "Number", QX_BODY(Dn, transfer_number)).ShowWhen("FixedTransferButton"),
         Box("End"), Radio("NoTimeoutButton", "No time-out", QX_BODY(Dn, use_timeout), 0),
         Radio("TimeoutHoursButton", "Time-out hours:", QX_BODY(Dn, use_timeout), 1),
         NumberBox("TimeBox", "Hours", QX_BODY(Dn, timeout_hours), Convert::DndHours).ShowWhen("TimeoutHoursButton"),
         Box(nullptr), GroupsButton("SelectDisturbersButton", "Select disturbers", GroupWindow::DoNotDisturb));

// request is 0 to cancel and 1 to request.
constexpr auto kDirectIn =
    Rows(Box("Direct in"), Radio("CancelRequestButton", "Cancel ", QX_BODY(DirectInBody, request), 0),
         Radio("RequestButton", "Request", QX_BODY(DirectInBody, request), 1));

// mode is 0 for day, 1 for night and 2 to check. The acknowledge check sits in an uncaptioned box
// below.
constexpr auto kDayNight =
    Rows(Box("Mode"), Radio("DayModeButton", "Switch to day mode", QX_BODY(DayNightBody, mode), 0),
         Radio("NightModeButton", "Switch to night mode", QX_BODY(DayNightBody, mode), 1),
         Radio("CheckModeButton", "Check mode", QX_BODY(DayNightBody, mode), 2), Box(nullptr),
         Check("CallbackAcknowledgeBox", "Callback acknowledge", QX_BODY(DayNightBody, callback_acknowledge)));

using Cf = ConferenceBody;
// Same radio pair as kSemiDuplex, but here the member list carries no ShowWhen, so it stays
// visible whatever collect_members holds.
constexpr auto kConference =
    Rows(Box("Members"), Radio("UseTableButton", "Use table of conference members", QX_BODY(Cf, collect_members), 0),
         Radio("CollectMembersButton", "Collect conference members", QX_BODY(Cf, collect_members), 1),
         List("Call%d", "#%d", QX_BODY(Cf, members)), Box(nullptr),
         Check("AutoAnswerBox", "Auto answer", QX_BODY(Cf, auto_answer)),
         Check("ImmediateBox", "Immediate", QX_BODY(Cf, immediate)),
         Check("AllowJoinBox", "Allow users to join the conference", QX_BODY(Cf, allow_join)),
         Check("NoiseGatingBox", "Use noise gating", QX_BODY(Cf, noise_gating)));

// An empty row table. A window built from it has only what its form flags add.
constexpr std::array<ItemRow, 0> kNone{};

// ---- The windows ------------------------------------------------------------

namespace ff = form_flag;
namespace gc = group_category;
// Port windows get the port header and both the A part and B part group controls.
constexpr uint16_t kPortAB = ff::Port | ff::APart | ff::BPart;
// Service windows get both group parts but not the port header.
constexpr uint16_t kServiceAB = ff::APart | ff::BPart;

// One entry per editable QXT type. Port captions hold three %d for rack, slot and individual;
// service captions hold none. The relay entry has no A part flag and passes 0 as its A category.
// Do-not-disturb uses different categories for its A part (ExtensionSide) and its B part (Other).
constexpr ItemFormTable kForms[] = {
    {qxt_type::AnalogueExtension, "TBAE_FORM", "Basic analogue extension  Rack %d Slot %d Individual %d", kPortAB,
     gc::ExtensionSide, gc::ExtensionSide, kAnalogueExtension},
    {qxt_type::TalkBack, "TCG_UNIT_FORM", "Command Group Unit  Rack %d Slot %d Individual %d", kPortAB,
     gc::ExtensionSide, gc::ExtensionSide, kCommandGroupUnit},
    {qxt_type::Trunk, "TAAT_FORM", "Analogue trunk Rack %d Slot %d Individual %d", kPortAB, gc::Trunk, gc::Trunk,
     kTrunk},
    {qxt_type::AudioInOut, "TAUDIO_IO_FORM", "Audio in/out Rack %d Slot %d Individual %d", kPortAB, gc::ExtensionSide,
     gc::ExtensionSide, kAudio},
    {qxt_type::IntercomStation, "THV8XX_FORM", "Halvik 811/821 Rack %d Slot %d Individual %d", kPortAB,
     gc::ExtensionSide, gc::ExtensionSide, kIntercomStation},
    {qxt_type::DigitalTelephone, "THV935_FORM", "HV935 digital telephone  Rack %d Slot %d Individual %d", kPortAB,
     gc::ExtensionSide, gc::ExtensionSide, kDigitalTelephone},
    {qxt_type::Relay, "TRELAY_FORM", "Relay  Rack %d Slot %d Individual %d", ff::Port | ff::BPart | ff::NoModeBox, 0,
     gc::Relay, kRelay},
    {qxt_type::PriorityCall, "TPRIORITY_CALL_FORM", "Priority call Set up", kServiceAB, gc::Other, gc::Other,
     kPriorityCall},
    {qxt_type::ShortNumber, "TSHORT_NUMBER_DIAL_FORM", "Short number dialler Set up", kServiceAB, gc::Other, gc::Other,
     kShortNumber},
    // Paging, alarm and do-not-disturb records give the A part a meaning of
    // their own: it is edited only through the window of that meaning.
    {qxt_type::PagingCall, "TPAGING_CALL_FORM", "Paging Call Set-up", ff::BPart, gc::PagingAlarm, gc::PagingAlarm,
     kPaging},
    {qxt_type::NumberAlias, "TNUMBER_ALIAS_FORM", "Number alias Set up", kServiceAB, gc::Other, gc::Other,
     kNumberAlias},
    {qxt_type::NewDialTone, "TSTANDARD_DIAL_FORM", "Standard dial Set up", kServiceAB, gc::Other, gc::Other, kNone},
    {qxt_type::WakeUpOrdering, "TWAKE_UP_FORM", "Wake Up Set up", kServiceAB, gc::Other, gc::Other, kWakeUp},
    {qxt_type::SetDateAndTime, "TSET_DATE_TIME_FORM", "Date and time programming", kServiceAB, gc::Other, gc::Other,
     kSetDateTime},
    {qxt_type::RingingGroup, "TRINGING_GROUP_FORM", "Ringing Group Set up", kServiceAB, gc::Other, gc::Other,
     kRingingGroup},
    {qxt_type::CallPickup, "TCALL_PICKUP_FORM", "Call pickup Set up", kServiceAB, gc::Other, gc::Other, kCallPickup},
    {qxt_type::MusicWhenFree, "TMUSIC_WHEN_FREE_FORM", "Music when free Set up", kServiceAB, gc::Other, gc::Other,
     kMusicWhenFree},
    {qxt_type::SemiDuplexConference, "TSEMIDUPLEX_CONFERENCE_FORM", "Semi-duplex conference Set up", kServiceAB,
     gc::Other, gc::Other, kSemiDuplex},
    {qxt_type::AlarmCall, "TALARM_PAGING_CALL_FORM", "Alarm Call Set-up", ff::BPart, gc::PagingAlarm,
     gc::PagingAlarm, kAlarm},
    {qxt_type::ModeSelect, "TMODE_SELECT_FORM", "Mode select Set up", kServiceAB, gc::Other, gc::Other, kModeSelect},
    {qxt_type::DoNotDisturb, "TDO_NOT_DISTURB_FORM", "Do not disturb Set up", ff::BPart, gc::ExtensionSide, gc::Other,
     kDoNotDisturb},
    {qxt_type::DirectIn, "TDIRECT_IN_FORM", "Direct in request Set up", kServiceAB, gc::Other, gc::Other, kDirectIn},
    {qxt_type::DayNightMode, "TDAYMODE_NIGHTMODE_FORM", "Day mode / Night mode Set up", kServiceAB, gc::Other,
     gc::Other, kDayNight},
    {qxt_type::Conference, "TREAL_CONFERENCE_FORM", "Conference Set up", kServiceAB, gc::Other, gc::Other,
     kConference},
};

// Built once at compile time by a lambda that is called immediately. It holds pointers so that
// AllItemForms can hand out a span without building anything at run time.
constexpr auto kFormList = [] {
    // Sized from kForms, so adding an entry there extends this array without further edits.
    std::array<const ItemFormTable*, std::size(kForms)> out{};
    // Slot i always points at kForms[i], so the two arrays keep the same order.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = &kForms[i];
    return out;
}();

}  // namespace

// A linear search over the 24 entries. The first entry whose type matches is returned as a pointer
// into static storage that lives as long as the program.
const ItemFormTable* ItemFormFor(int qxt_type) noexcept {
    for (const ItemFormTable& f : kForms)
        if (f.type == qxt_type) return &f;
    return nullptr;
}

// Converts the static pointer array into a span of 24 elements, in kForms order.
std::span<const ItemFormTable* const> AllItemForms() noexcept { return kFormList; }

}  // namespace qx::editor
