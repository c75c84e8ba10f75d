// The device-arrival monitor on the simulated machine. Each test runs the
// whole program (MonitorMain) on a world whose device events end with a
// WM_CLOSE, and looks at what the companion window "Drive Panel" received
// and how the monitor's window answered the broadcasts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/window_calls.h"
#include "plugmon/monitor.h"
#include "support/installed_machine.h"
#include "support/sim_fixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using json = nlohmann::json;
using testing_support::DiskPath;
using testing_support::FlashPath;

constexpr std::uint32_t kNt = 2;
constexpr std::uint32_t kWindows9x = 1;

json Disk(int n) { return {{"path", DiskPath(n)}}; }
json Flash(const std::string& disk = "flash", const std::string& revision = "7.79",
           bool present = true) {
  return {{"path", FlashPath(revision) + "#" + disk}, {"disk", disk}, {"present", present}};
}

// A world of the given platform family with these disk interfaces (the disks
// behind flash interfaces included) and the companion window present.
json World(std::vector<json> interfaces, std::uint32_t family = kNt) {
  json disks = json::object();
  for (const auto& entry : interfaces) {
    if (entry.contains("disk")) disks[entry["disk"].get<std::string>()] = {{"blocks", 64}};
  }
  return {{"interfaces", interfaces},
          {"disks", disks},
          {"version", {{"platform", family}, {"major", family == kNt ? 5 : 4}}},
          {"drive_panel", true},
          {"bus_trace", false}};
}

class MonitorTest : public ::testing::Test {
 protected:
  // Runs the monitor on `world` until `events` (and a WM_CLOSE after them)
  // are delivered; returns its exit code.
  int Run(json world, json events = json::array()) {
    events.push_back({{"close", true}});
    world["device_events"] = events;
    world_.emplace(world);
    handles_before_ = (**world_).open_handles();
    return plugmon::MonitorMain(platform::ProgramInstance(), 0);
  }

  sim::Desktop& desktop() { return (**world_).windowing(); }

  std::vector<std::string> Codes() {
    std::vector<std::string> codes;
    for (const auto& record : desktop().panel_records()) codes.push_back(record.data);
    return codes;
  }

  // The monitor's main window, found by its class.
  std::optional<sim::Desktop::WindowInfo> Window(const std::string& class_name) {
    for (const auto& window : desktop().windows()) {
      if (window.class_name == class_name) return window;
    }
    return std::nullopt;
  }

  // The monitor's answers to the broadcasts of one event code.
  std::vector<platform::LResult> Answers(std::uint32_t code) {
    std::vector<platform::LResult> answers;
    for (const auto& record : desktop().broadcasts()) {
      if (record.event == code) answers.push_back(record.answer);
    }
    return answers;
  }

  std::optional<testing_support::SimWorld> world_;
  std::size_t handles_before_ = 0;
};

// --- Start-up and end ---------------------------------------------------------

TEST_F(MonitorTest, RunsHiddenUntilClosedAndReleasesItsName) {
  EXPECT_EQ(Run(World({Disk(0)}), {{{"resize", {300, 200}}}}), 0);

  auto main = Window(plugmon::kClassName);
  ASSERT_TRUE(main.has_value());
  EXPECT_EQ(main->title, plugmon::kWindowTitle);
  EXPECT_EQ(main->style, platform::kWsOverlappedWindow);  // never WS_VISIBLE
  EXPECT_EQ(main->parent, 0);
  EXPECT_FALSE(main->alive);

  auto list = Window("LISTBOX");
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->parent, main->hwnd);
  EXPECT_EQ(list->title, "");
  EXPECT_EQ(list->style, platform::kWsChild | platform::kWsVisible | platform::kWsVscroll |
                             platform::kWsHscroll);
  // Made empty; it fills the main window's client area once that is sized.
  EXPECT_EQ(list->rect.left, 0);
  EXPECT_EQ(list->rect.top, 0);
  EXPECT_EQ(list->rect.right, 300);
  EXPECT_EQ(list->rect.bottom, 200);

  auto classes = desktop().registered_classes();
  ASSERT_EQ(classes.size(), 1u);
  EXPECT_STREQ(classes[0].lpszClassName, plugmon::kClassName);
  EXPECT_EQ(classes[0].style, 0u);
  EXPECT_EQ(classes[0].lpszMenuName, nullptr);
  EXPECT_NE(classes[0].hIcon, 0);
  EXPECT_NE(classes[0].hCursor, 0);
  EXPECT_EQ(classes[0].hbrBackground, platform::GetStockObject(platform::kWhiteBrush));

  EXPECT_FALSE((**world_).mutexes().Exists(plugmon::kMutexName));
  EXPECT_EQ((**world_).open_handles(), handles_before_);
}

// Without a window system (nothing there at all) the monitor cannot run:
// it ends at once, quietly, with its usual exit code.
TEST(MonitorWithNothingThereTest, EndsAtOnceWithExitCodeZero) {
  testing_support::NothingThere nothing;
  EXPECT_EQ(plugmon::MonitorMain(platform::ProgramInstance(), 0), 0);
}

TEST_F(MonitorTest, SecondStartEndsAtOnceAndSendsNothing) {
  json world = World({Flash()});
  world["mutexes"] = {plugmon::kMutexName};  // a monitor runs already
  EXPECT_EQ(Run(world, {{{"event", "DBT_DEVNODES_CHANGED"}}}), 0);
  EXPECT_THAT(Codes(), IsEmpty());
  EXPECT_THAT(desktop().broadcasts(), IsEmpty());
  EXPECT_EQ(desktop().pending_events(), 2u);  // it never reached its message loop
  EXPECT_EQ((**world_).open_handles(), handles_before_);
}

TEST_F(MonitorTest, TwoMonitorsStartingTogetherCannotBothRun) {
  // The other monitor creates the mutex just after this one looked for it.
  json world = World({Flash()});
  world["mutexes"] = {plugmon::kMutexName};
  world["faults"] = {{{"op", "OpenMutexA"}, {"target", plugmon::kMutexName}}};
  EXPECT_EQ(Run(world), 0);
  EXPECT_THAT(Codes(), IsEmpty());
  EXPECT_EQ(desktop().pending_events(), 1u);
  EXPECT_EQ((**world_).open_handles(), handles_before_);
}

TEST_F(MonitorTest, StartUpFailuresEndTheProgramQuietly) {
  struct Case {
    const char* op;
    const char* target;
  };
  for (const Case& c :
       {Case{"RegisterClassA", plugmon::kClassName}, Case{"CreateWindowExA", plugmon::kClassName},
        Case{"CreateWindowExA", "LISTBOX"}}) {
    SCOPED_TRACE(std::string(c.op) + " " + c.target);
    json world = World({Flash()});
    world["faults"] = {{{"op", c.op}, {"target", c.target}}};
    EXPECT_EQ(Run(world), 0);
    EXPECT_THAT(Codes(), IsEmpty());
    EXPECT_EQ(desktop().pending_events(), 1u);
    EXPECT_FALSE((**world_).mutexes().Exists(plugmon::kMutexName));
    EXPECT_EQ((**world_).open_handles(), handles_before_);
    world_.reset();
  }
}

// --- The scan (NT family) -------------------------------------------------------

TEST_F(MonitorTest, DiskPresentAtStartIsReportedOnceFromTheMainWindow) {
  EXPECT_EQ(Run(World({Disk(0), Disk(1), Flash()}), {{{"event", "DBT_DEVNODES_CHANGED"}},
                                                     {{"event", "DBT_CONFIGCHANGED"}},
                                                     {{"event", "DBT_QUERYCHANGECONFIG"}},
                                                     {{"event", "DBT_CONFIGCHANGECANCELED"}},
                                                     {{"event", "DBT_MONITORCHANGE"}}}),
            0);
  auto records = desktop().panel_records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].data, "EN");  // cbData 2: the letters without their zero
  EXPECT_EQ(records[0].sender, Window(plugmon::kClassName)->hwnd);
  EXPECT_EQ(records[0].tag, plugmon::kNotificationTag);
  // Every rescan row ran a rescan.
  for (std::uint32_t code : {0x0007u, 0x0018u, 0x0017u, 0x0019u, 0x001Bu}) {
    EXPECT_THAT(Answers(code), ElementsAre(1)) << code;
  }
}

TEST_F(MonitorTest, PullingAndPluggingBackAreEachReportedOnce) {
  EXPECT_EQ(Run(World({Disk(0), Flash()}), {{{"pull", "flash"}},
                                            {{"event", "DBT_DEVNODES_CHANGED"}},
                                            {{"event", "DBT_CONFIGCHANGED"}},
                                            {{"plug", "flash"}},
                                            {{"event", "DBT_DEVNODES_CHANGED"}}}),
            0);
  EXPECT_THAT(Codes(), ElementsAre("EN", "EX", "EN"));
}

TEST_F(MonitorTest, DiskPluggedBetweenScansIsSeenAtTheNextConfigurationEvent) {
  EXPECT_EQ(Run(World({Disk(0), Flash("flash", "7.78", false)}),
                {{{"plug", "flash"}, {"broadcast", false}},
                 {{"event", "DBT_DEVICEARRIVAL"}, {"volume", "E"}},  // not a rescan
                 {{"event", "DBT_CONFIGCHANGED"}},
                 {{"pull", "flash"}, {"broadcast", false}},
                 {{"plug", "flash"}, {"broadcast", false}},
                 {{"event", "DBT_CONFIGCHANGED"}}}),
            0);
  // Gone and back between two scans: nothing changed for the monitor.
  EXPECT_THAT(Codes(), ElementsAre("EN"));
}

TEST_F(MonitorTest, ExOnlyWhenNoMatchingDiskIsLeft) {
  EXPECT_EQ(Run(World({Flash("first"), Disk(0), Flash("second", "7.78")}),
                {{{"pull", "first"}}, {{"pull", "second"}}, {{"plug", "second"}}}),
            0);
  EXPECT_THAT(Codes(), ElementsAre("EN", "EX", "EN"));
}

TEST_F(MonitorTest, OnlyTheFirstEightInterfacesAreScanned) {
  for (int before : {7, 8}) {
    SCOPED_TRACE(before);
    std::vector<json> interfaces;
    for (int i = 0; i < before; ++i) interfaces.push_back(Disk(i));
    interfaces.push_back(Flash());
    EXPECT_EQ(Run(World(interfaces), {{{"event", "DBT_DEVNODES_CHANGED"}}}), 0);
    if (before == 7) {
      EXPECT_THAT(Codes(), ElementsAre("EN"));
    } else {
      EXPECT_THAT(Codes(), IsEmpty());
    }
    world_.reset();
  }
}

TEST_F(MonitorTest, FailuresOfTheScanCountAsNoMatch) {
  struct Case {
    const char* op;
    int from;
    int count;
  };
  // Each fails the start-up scan's look at the flash disk, interface 0.
  for (const Case& c :
       {Case{"SetupDiGetClassDevsA", 1, 8}, Case{"SetupDiEnumDeviceInterfaces", 1, 1},
        Case{"SetupDiGetDeviceInterfaceDetailA", 1, 1},  // the size query
        Case{"SetupDiGetDeviceInterfaceDetailA", 2, 1}, Case{"HeapAlloc", 1, 1}}) {
    SCOPED_TRACE(std::string(c.op) + " from " + std::to_string(c.from));
    json world = World({Flash()});
    world["faults"] = {{{"op", c.op}, {"from", c.from}, {"count", c.count}}};
    EXPECT_EQ(Run(world, {{{"event", "DBT_DEVNODES_CHANGED"}}}), 0);
    // The next rescan finds it; nothing was left open on the way.
    EXPECT_THAT(Codes(), ElementsAre("EN"));
    EXPECT_EQ((**world_).open_handles(), handles_before_);
    world_.reset();
  }
}

TEST_F(MonitorTest, RevisionMarksInTheInterfacePath) {
  struct Case {
    std::string revision;
    bool flash;
  };
  for (const Case& c : {Case{"7.78", true}, Case{"7.79", true}, Case{"7.80", false},
                        Case{"7.7", false}, Case{"17.789", true}}) {
    SCOPED_TRACE(c.revision);
    EXPECT_EQ(Run(World({Flash("flash", c.revision)})), 0);
    if (c.flash) {
      EXPECT_THAT(Codes(), ElementsAre("EN"));
    } else {
      EXPECT_THAT(Codes(), IsEmpty());
    }
    world_.reset();
  }
}

// --- Device nodes (Windows 9x) ----------------------------------------------

class DeviceNodeTest : public MonitorTest {
 protected:
  // A Windows 9x world with the flash disk's interface present (which only a
  // rescan looks at) and these device nodes.
  json NineXWorld(json nodes) {
    json world = World({Flash()}, kWindows9x);
    world["device_nodes"] = nodes;
    return world;
  }
};

TEST_F(DeviceNodeTest, EveryDeviceEventOfTheFlashDiskIsReported) {
  json nodes = {{"00C29A10", "SCSI\\USB2.0___FLASH_DISK_____7150\\PCI&0"}};
  json events = json::array();
  for (const char* name :
       {"DBT_DEVICEARRIVAL", "DBT_DEVICEQUERYREMOVE", "DBT_DEVICEQUERYREMOVEFAILED",
        "DBT_DEVICEREMOVEPENDING", "DBT_DEVICEREMOVECOMPLETE", "DBT_DEVICETYPESPECIFIC"}) {
    events.push_back({{"event", name}, {"devnode", "00C29A10"}});
  }
  EXPECT_EQ(Run(NineXWorld(nodes), events), 0);
  // No scan at start-up on this family; no state on this path.
  EXPECT_THAT(Codes(), ElementsAre("EN", "EX", "EX", "EX", "EX", "EX"));
  for (std::uint32_t code = 0x8000; code <= 0x8005; ++code) {
    EXPECT_THAT(Answers(code), ElementsAre(0)) << code;
  }
  for (const auto& record : desktop().panel_records()) {
    EXPECT_EQ(record.sender, Window(plugmon::kClassName)->hwnd);
  }
  EXPECT_EQ((**world_).open_handles(), handles_before_);  // every key closed again
}

TEST_F(DeviceNodeTest, HardwareKeyMarks) {
  struct Case {
    const char* key;
    bool flash;
  };
  for (const Case& c :
       {Case{"SCSI\\DISK&VEN_X&PROD_Y&REV_7.78", true},
        Case{"SCSI\\DISK&VEN_X&PROD_Y&REV_7.79", true}, Case{"SCSI\\VEN_7151", true},
        Case{"USBSTOR\\DISK&REV_7.78", false},  // a mark without "SCSI"
        Case{"scsi\\disk&rev_7.78", false},     // case counts
        Case{"SCSI\\DISK&REV_7.80", false}, Case{"SCSI\\DISK&PID_7152", false}}) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(Run(NineXWorld({{"0000ABCD", c.key}}),
                  {{{"event", "DBT_DEVICEARRIVAL"}, {"devnode", 0xABCD}}}),
              0);
    if (c.flash) {
      EXPECT_THAT(Codes(), ElementsAre("EN"));
    } else {
      EXPECT_THAT(Codes(), IsEmpty());
    }
    world_.reset();
  }
}

TEST_F(DeviceNodeTest, EventsThatCannotBeReadAreIgnored) {
  const std::string too_long = "SCSI\\" + std::string(250, 'X') + "7150";  // over 256 bytes
  json world = NineXWorld({{"00000001", nullptr},  // a key without a hardware key
                           {"00000002", too_long},
                           {"00000003", "SCSI\\7150"}});
  world["faults"] = {{{"op", "RegQueryValueExA"}, {"from", 3}, {"count", 1}}};
  EXPECT_EQ(Run(world, {{{"event", "DBT_DEVICEARRIVAL"}, {"devnode", 1}},
                        {{"event", "DBT_DEVICEARRIVAL"}, {"devnode", 2}},
                        {{"event", "DBT_DEVICEARRIVAL"}, {"devnode", 3}},  // the value fails
                        {{"event", "DBT_DEVICEARRIVAL"}, {"devnode", 4}},  // no such node
                        {{"event", "DBT_DEVICEARRIVAL"}},                  // no header
                        {{"event", "DBT_DEVICEARRIVAL"}, {"devnode", 3}}}),
            0);
  EXPECT_THAT(Codes(), ElementsAre("EN"));
  EXPECT_THAT(Answers(0x8000), ElementsAre(0, 0, 0, 0, 0, 0));
  EXPECT_EQ((**world_).open_handles(), handles_before_);
}

TEST_F(DeviceNodeTest, RescanRowsScanOnThisFamilyToo) {
  EXPECT_EQ(Run(NineXWorld(json::object()), {{{"event", "DBT_CONFIGCHANGED"}}}), 0);
  EXPECT_THAT(Codes(), ElementsAre("EN"));
}

// --- What the monitor leaves alone --------------------------------------------

TEST_F(MonitorTest, VolumeEventsAndUnknownCodesAreAnsweredZeroAndSendNothing) {
  json world = World({Disk(0), Flash()});
  world["device_nodes"] = {{"00000007", "SCSI\\7.79"}};  // would match, if it were asked
  EXPECT_EQ(Run(world, {{{"event", "DBT_DEVICEARRIVAL"}, {"volume", "EF"}},
                        {{"event", "DBT_DEVICEREMOVECOMPLETE"}, {"volume", "E"}},
                        {{"event", "DBT_DEVICEARRIVAL"}, {"devicetype", 3}},  // a port
                        {{"event", "DBT_CUSTOMEVENT"}, {"devnode", 7}},
                        {{"event", "DBT_USERDEFINED"}},
                        {{"event", 0x0001}},
                        {{"event", 0x8007}, {"devnode", 7}}}),
            0);
  EXPECT_THAT(Codes(), ElementsAre("EN"));  // from the start-up scan only
  for (const auto& record : desktop().broadcasts()) {
    EXPECT_EQ(record.answer, 0) << record.event;
  }
  EXPECT_EQ(desktop().broadcasts().size(), 7u);
}

// --- The busy flag --------------------------------------------------------------

TEST_F(MonitorTest, RescanArrivingDuringTheSendIsAnsweredZeroAndStartsNoSecondRescan) {
  json world = World({Disk(0), Flash("flash", "7.79", false)});
  world["device_nodes"] = {{"00000042", "SCSI\\REV_7.78"}};
  // While the monitor waits in its "EN" send, the disk goes again and the
  // system sends a rescan row and a device event.
  world["drive_panel"] = {{"present", true},
                          {"during_send",
                           {{"1",
                             {{{"pull", "flash"}, {"broadcast", false}},
                              {{"event", "DBT_DEVNODES_CHANGED"}},
                              {{"event", "DBT_DEVICEREMOVECOMPLETE"}, {"devnode", 0x42}}}}}}};
  EXPECT_EQ(Run(world, {{{"plug", "flash"}}, {{"event", "DBT_CONFIGCHANGED"}}}), 0);

  // The nested rescan row ran nothing (else "EX" would come inside the
  // send); the device event did run; the next rescan saw the disk gone.
  EXPECT_THAT(Codes(), ElementsAre("EN", "EX", "EX"));
  std::vector<sim::BroadcastRecord> nested;
  for (const auto& record : desktop().broadcasts()) {
    if (record.during_send) nested.push_back(record);
  }
  ASSERT_EQ(nested.size(), 2u);
  EXPECT_EQ(nested[0].event, platform::kDbtDevnodesChanged);
  EXPECT_EQ(nested[0].answer, 0);
  EXPECT_EQ(nested[1].event, platform::kDbtDeviceRemoveComplete);
  EXPECT_THAT(Answers(platform::kDbtConfigChanged), ElementsAre(1));
}

// --- The companion ---------------------------------------------------------------

TEST_F(MonitorTest, CompanionAbsentTheFlagStillMoves) {
  json world = World({Flash()});
  world["drive_panel"] = false;
  EXPECT_EQ(Run(world, {{{"panel", true}},
                        {{"event", "DBT_DEVNODES_CHANGED"}},  // still there: nothing new
                        {{"pull", "flash"}},
                        {{"panel", false}},
                        {{"plug", "flash"}},  // dropped, but remembered
                        {{"panel", true}},
                        {{"event", "DBT_DEVNODES_CHANGED"}}}),
            0);
  EXPECT_THAT(Codes(), ElementsAre("EX"));
}

}  // namespace
