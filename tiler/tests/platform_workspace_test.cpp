/*
 * Checks how the simulated desktop reports workspace changes, and the trash and system sound calls
 * that go with them. The fixture subscribes one watcher object, built through the Objective-C
 * runtime, to the workspace centre and the distributed centre. A desktop change posts a notice,
 * the centre calls the watcher's selector, and note() appends a record to the global list that the
 * tests compare. That list is emptied before each test. The watcher must be unsubscribed and
 * released before the base fixture compares its object counts.
 */
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "platform/audio.hpp"
#include "platform_ui_util.hpp"

namespace {

using mac::objc::Strong;
using platform_test::sel;

// One record per notice delivered, in order of delivery. A pid of 0 means the notice carried no
// user info at all, as with a change of space.
struct WorkspaceSeen {
    std::string selector;
    std::string name;
    pid_t pid = 0;  // of a running-application payload; -1: a payload of another kind
};
// Global because note() is a plain function called by the runtime and has no fixture to reach.
// SetUp clears it, so a test sees its own notices alone.
std::vector<WorkspaceSeen> seen;

// The one implementation behind all five selectors of the watcher. The selector it was called with
// is recorded, so a test can tell which subscription delivered the notice.
void note(id, SEL op, id arg) {
    auto* n = static_cast<NSNotification*>(arg);
    WorkspaceSeen s{sel_getName(op), n->name(), 0};
    if (NSDictionary* info = n->userInfo()) {
        id app = info->objectForKey(NSWorkspaceApplicationKey);
        // The payload's class is asked before the cast, since reading a process identifier from
        // another kind of object would be wrong. Such a payload is recorded as -1.
        s.pid = objc_msgSend<BOOL>(app, sel_registerName("isKindOfClass:"), objc_getClass("NSRunningApplication"))
                    ? static_cast<NSRunningApplication*>(app)->processIdentifier()
                    : -1;
    }
    seen.push_back(s);
}

// Builds the watcher's class on first use and keeps it for the life of the process, because the
// runtime takes a class name once and each test asks for the class again.
Class watcher_class() {
    static Class c = [] {
        // The type string of each method reads: returns void, takes self, the selector and one
        // object. It has to match the signature of note().
        Class cls = objc_allocateClassPair(objc_getClass("NSObject"), "TestWorkspaceWatcher", 0);
        for (const char* s : {"appEvent:", "appActivated:", "appQuit:", "spaceChanged:", "systemEvent:"})
            class_addMethod(cls, sel_registerName(s), reinterpret_cast<IMP>(note), "v@:@");
        // A class pair has to be registered before instances of it can be made.
        objc_registerClassPair(cls);
        return cls;
    }();
    return c;
}

class PlatformWorkspace : public platform_test::UiDesktop {
protected:
    // The base goes first: it resets the desktop and counts live objects before the watcher
    // exists, so a watcher that outlives TearDown shows up as a leak.
    void SetUp() override {
        UiDesktop::SetUp();
        seen.clear();
        watcher_ = Strong<objc_object>(objc_alloc_init(watcher_class()));
        auto* center = NSWorkspace::sharedWorkspace()->notificationCenter();
        // Eleven names on five selectors. Hiding an application is not among them, so a test that
        // hides one gets no record of it.
        const std::pair<NSNotificationName, const char*> subs[] = {
            {NSWorkspaceDidLaunchApplicationNotification, "appEvent:"},
            {NSWorkspaceDidUnhideApplicationNotification, "appEvent:"},
            {NSWorkspaceDidActivateApplicationNotification, "appActivated:"},
            {NSWorkspaceDidTerminateApplicationNotification, "appQuit:"},
            {NSWorkspaceActiveSpaceDidChangeNotification, "spaceChanged:"},
            {NSWorkspaceWillSleepNotification, "systemEvent:"},
            {NSWorkspaceDidWakeNotification, "systemEvent:"},
            {NSWorkspaceScreensDidSleepNotification, "systemEvent:"},
            {NSWorkspaceScreensDidWakeNotification, "systemEvent:"},
            {NSWorkspaceSessionDidResignActiveNotification, "systemEvent:"},
            {NSWorkspaceSessionDidBecomeActiveNotification, "systemEvent:"},
        };
        for (const auto& [name, s] : subs) center->addObserver(watcher_.get(), sel(s), name, nullptr);
        // The screen lock is announced through the distributed centre, so the watcher needs these
        // two subscriptions besides those above.
        auto* dist = NSDistributedNotificationCenter::defaultCenter();
        dist->addObserver(watcher_.get(), sel("systemEvent:"), "com.apple.screenIsLocked", nullptr);
        dist->addObserver(watcher_.get(), sel("systemEvent:"), "com.apple.screenIsUnlocked", nullptr);
    }
    // Both centres drop the watcher while it is still alive. It is then released, and only after
    // that does the base compare the counts.
    void TearDown() override {
        NSWorkspace::sharedWorkspace()->notificationCenter()->removeObserver(watcher_.get());
        NSDistributedNotificationCenter::defaultCenter()->removeObserver(watcher_.get());
        watcher_ = {};
        UiDesktop::TearDown();
    }
    Strong<objc_object> watcher_;
};

}  // namespace

// Seven changes give five records: the second focus changes nothing, and hiding posts a notice
// nobody here subscribed to. The change of space has no application, hence pid 0.
TEST_F(PlatformWorkspace, DesktopChangesPostTheirOwnNoticesWithTheApplication) {
    const pid_t app = mac::sim::add_app("Safari");
    mac::sim::focus(app);
    mac::sim::focus(app);  // already frontmost: no second notice
    mac::sim::hide_app(app, true);
    mac::sim::hide_app(app, false);
    mac::sim::switch_space(2);
    mac::sim::quit(app);
    const std::vector<std::tuple<std::string, std::string, pid_t>> want = {
        {"appEvent:", NSWorkspaceDidLaunchApplicationNotification, app},
        {"appActivated:", NSWorkspaceDidActivateApplicationNotification, app},
        {"appEvent:", NSWorkspaceDidUnhideApplicationNotification, app},
        {"spaceChanged:", NSWorkspaceActiveSpaceDidChangeNotification, 0},
        {"appQuit:", NSWorkspaceDidTerminateApplicationNotification, app},
    };
    // Stops the test on a mismatch, since the loop indexes the records by the length of the
    // expected list.
    ASSERT_EQ(seen.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(seen[i].selector, std::get<0>(want[i])) << i;
        EXPECT_EQ(seen[i].name, std::get<1>(want[i])) << i;
        EXPECT_EQ(seen[i].pid, std::get<2>(want[i])) << i;
    }
}

TEST_F(PlatformWorkspace, SystemEventsAndTheScreenLockReachTheirObservers) {
    using E = mac::sim::SystemEvent;
    for (E e : {E::WillSleep, E::DidWake, E::ScreensDidSleep, E::ScreensDidWake, E::SessionDidResignActive,
                E::SessionDidBecomeActive, E::ScreenLocked, E::ScreenUnlocked})
        mac::sim::system_event(e);
    // A launch notice posted by hand whose payload is not a running application. It becomes the
    // ninth record, and its pid is -1.
    mac::sim::post_workspace(NSWorkspaceDidLaunchApplicationNotification, 77, true);
    std::vector<std::string> names;
    for (const auto& s : seen) names.push_back(s.name);
    EXPECT_EQ(names, (std::vector<std::string>{
                         NSWorkspaceWillSleepNotification, NSWorkspaceDidWakeNotification,
                         NSWorkspaceScreensDidSleepNotification, NSWorkspaceScreensDidWakeNotification,
                         NSWorkspaceSessionDidResignActiveNotification, NSWorkspaceSessionDidBecomeActiveNotification,
                         "com.apple.screenIsLocked", "com.apple.screenIsUnlocked",
                         NSWorkspaceDidLaunchApplicationNotification}));
    EXPECT_EQ(seen.back().pid, -1);
    EXPECT_EQ(mac::sim::distributed_observed(),
              (std::vector<std::string>{"com.apple.screenIsLocked", "com.apple.screenIsUnlocked"}));
    // Matches the eleven entries subscribed in SetUp; the two lock names are counted by the
    // distributed centre instead.
    EXPECT_EQ(mac::sim::workspace_observed().size(), 11u);
}

TEST_F(PlatformWorkspace, FrontmostApplicationAndMissingCenters) {
    EXPECT_FALSE(NSWorkspace::sharedWorkspace()->frontmostApplication());
    const pid_t app = mac::sim::add_app("Mail");
    mac::sim::focus(app);
    auto front = NSWorkspace::sharedWorkspace()->frontmostApplication();
    // An assertion, because the next line dereferences the result.
    ASSERT_TRUE(front);
    EXPECT_EQ(front->processIdentifier(), app);
    mac::sim::remove_class("NSDistributedNotificationCenter");
    EXPECT_EQ(objc_getClass("NSDistributedNotificationCenter"), nullptr);
}

TEST_F(PlatformWorkspace, TheTrashRecordsWhatWasMovedOrRefuses) {
    auto* fm = NSFileManager::defaultManager();
    auto url = NSURL::fileURLWithPath("/Applications/Vorlix Rirur.app");
    EXPECT_EQ(fm->trashItemAtURL(url.get(), nullptr, nullptr), YES);
    mac::sim::refuse_trash(true);
    id error = nullptr;
    EXPECT_EQ(fm->trashItemAtURL(url.get(), nullptr, &error), NO);
    EXPECT_EQ(fm->trashItemAtURL(nullptr, nullptr, nullptr), NO);
    // Three calls were made but one path is listed: refused moves leave no record.
    EXPECT_EQ(mac::sim::trashed(), std::vector<std::string>{"/Applications/Vorlix Rirur.app"});
    // Makes the next NSURL allocation fail, which the caller sees as an empty pointer.
    mac::sim::fail_alloc("NSURL", 1);
    EXPECT_FALSE(NSURL::fileURLWithPath("/x"));
}

TEST_F(PlatformWorkspace, TheSystemSoundIsMadeFromItsFileAndCounted) {
    const char path[] = "/System/Library/Sounds/Tink.aiff";
    auto make_url = [&](const char* p) {
        return CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(p),
                                                       static_cast<CFIndex>(std::strlen(p)), false);
    };
    CFURLRef url = make_url(path);
    SystemSoundID id = 0;
    // The same URL is tried twice, so the sound's absence alone explains the first failure.
    mac::sim::set_sound_missing(true);
    EXPECT_NE(AudioServicesCreateSystemSoundID(url, &id), kAudioServicesNoError);
    mac::sim::set_sound_missing(false);
    ASSERT_EQ(AudioServicesCreateSystemSoundID(url, &id), kAudioServicesNoError);
    AudioServicesPlaySystemSound(id);
    AudioServicesPlaySystemSound(id);
    AudioServicesPlaySystemSound(id + 1000);  // never made: silence
    EXPECT_EQ(mac::sim::sounds_created(), 1);
    // Three plays were asked for and two count, as the last named an id that was never created.
    EXPECT_EQ(mac::sim::sounds_played(), 2);
    // The file name is the same but the folder is not, and creation fails.
    CFURLRef other = make_url("/tmp/Tink.aiff");
    EXPECT_NE(AudioServicesCreateSystemSoundID(other, &id), kAudioServicesNoError);
    CFRelease(other);
    CFRelease(url);
}
