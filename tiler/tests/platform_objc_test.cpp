/*
 * Checks the Objective-C runtime of the simulated Mac platform: making classes, sending messages,
 * counting references, storing instance variables, subclassing a view and forcing failures.
 * Several tests share the TestTarget class from target_class(), whose methods write to the globals
 * objc_calls and deallocs. Those globals outlive a test, so the test that reads them clears them
 * first.
 */
#include <string>
#include <vector>

#include "platform_ui_util.hpp"

namespace {

using mac::objc::Strong;
using platform_test::sel;

class PlatformObjc : public platform_test::UiDesktop {};

std::vector<std::string> objc_calls;

void objc_record(id, SEL op, id sender) { objc_calls.push_back(std::string(sel_getName(op)) + (sender ? " from sender" : "")); }
BOOL flipped_yes(id, SEL) { return YES; }

int deallocs = 0;
// Overrides the inherited dealloc, so it must pass the message on to the superclass for the object
// to be freed. The superclass is looked up from the object's own class, which suits direct
// instances of TestTarget; for a subclass instance the lookup would lead back here.
void counting_dealloc(id self, SEL op) {
    ++deallocs;
    objc_super super{self, class_getSuperclass(object_getClass(self))};
    objc_msgSendSuper(&super, op);
}

// One class per name per process, as on a Mac: the tests make theirs once.
Class target_class() {
    // Runs on the first call and is shared after that, since allocating a second class with the
    // same name gives null.
    static Class cls = [] {
        Class c = objc_allocateClassPair(objc_getClass("NSObject"), "TestTarget", 0);
        class_addMethod(c, sel_registerName("ping:"), reinterpret_cast<IMP>(objc_record), "v@:@");
        class_addMethod(c, sel_registerName("dealloc"), reinterpret_cast<IMP>(counting_dealloc), "v@:");
        // Instance variables must be added before the class is registered. The fourth argument is
        // a power of two: 0 aligns to 1 byte and 3 to 8, so data starts at a multiple of 8 after
        // flag.
        class_addIvar(c, "flag", 1, 0, "c");
        class_addIvar(c, "data", sizeof(void*), 3, "^v");
        objc_registerClassPair(c);
        return c;
    }();
    return cls;
}

}  // namespace

TEST_F(PlatformObjc, ClassesRegisterOnceAndTheNameStaysTaken) {
    Class c = target_class();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(objc_getClass("TestTarget"), c);
    EXPECT_STREQ(class_getName(class_getSuperclass(c)), "NSObject");
    EXPECT_EQ(objc_allocateClassPair(objc_getClass("NSObject"), "TestTarget", 0), nullptr);
    EXPECT_EQ(objc_allocateClassPair(objc_getClass("NSObject"), "NSView", 0), nullptr);  // built-ins too
    // NO because the class already has ping: and class_addMethod does not replace a method.
    EXPECT_EQ(class_addMethod(c, sel("ping:"), reinterpret_cast<IMP>(objc_record), "v@:@"), NO);
    EXPECT_EQ(class_addIvar(c, "late", 4, 2, "i"), NO);  // after registration
    EXPECT_EQ(objc_getClass("NoSuchClass"), nullptr);
}

TEST_F(PlatformObjc, ATestCanTakeAClassAwayUntilReset) {
    for (const char* name : {"NSAlert", "NSDistributedNotificationCenter", "NSFileManager", "NSURL"}) {
        ASSERT_NE(objc_getClass(name), nullptr) << name;
        mac::sim::remove_class(name);
        EXPECT_EQ(objc_getClass(name), nullptr) << name;
    }
    EXPECT_FALSE(NSAlert::create());
    mac::sim::reset();
    EXPECT_NE(objc_getClass("NSAlert"), nullptr);
}

TEST_F(PlatformObjc, MessagesReachTheMethodAndSuperDeallocFreesTheObject) {
    objc_calls.clear();
    deallocs = 0;
    id t = objc_alloc_init(target_class());
    ASSERT_NE(t, nullptr);
    objc_msgSend(t, sel("ping:"), t);
    objc_msgSend(t, sel("ping:"), static_cast<id>(nullptr));
    objc_msgSend(static_cast<id>(nullptr), sel("ping:"), t);  // nil swallows the message
    EXPECT_EQ(objc_calls, (std::vector<std::string>{"ping: from sender", "ping:"}));
    EXPECT_EQ(objc_msgSend<BOOL>(t, sel("respondsToSelector:"), sel("ping:")), YES);
    EXPECT_EQ(objc_msgSend<BOOL>(t, sel("isKindOfClass:"), objc_getClass("NSObject")), YES);
    EXPECT_EQ(objc_msgSend<BOOL>(t, sel("isKindOfClass:"), objc_getClass("NSView")), NO);
    // The count goes 1, 2, 1, 0: the first release only undoes the retain, and the second runs
    // dealloc.
    objc_retain(t);
    objc_release(t);
    EXPECT_EQ(deallocs, 0);
    objc_release(t);
    EXPECT_EQ(deallocs, 1);
}

TEST_F(PlatformObjc, InstanceVariablesAreZeroedAlignedAndKeptPerObject) {
    Strong<objc_object> a(objc_alloc_init(target_class())), b(objc_alloc_init(target_class()));
    Ivar data = class_getInstanceVariable(target_class(), "data");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(ivar_getOffset(data) % 8, 0);
    // Starts out non-null, so reading back null proves that the call wrote it.
    void* out = &out;
    ASSERT_NE(object_getInstanceVariable(a.get(), "data", &out), nullptr);
    EXPECT_EQ(out, nullptr);
    int payload = 7;
    object_setInstanceVariable(a.get(), "data", &payload);
    object_getInstanceVariable(a.get(), "data", &out);
    EXPECT_EQ(out, &payload);
    object_getInstanceVariable(b.get(), "data", &out);
    EXPECT_EQ(out, nullptr);
    *static_cast<char*>(mac::objc::ivar_bytes(a.get(), class_getInstanceVariable(target_class(), "flag"))) = 1;
    object_getInstanceVariable(a.get(), "data", &out);
    EXPECT_EQ(out, &payload);  // the byte before it is its own
}

TEST_F(PlatformObjc, ASubclassOfNSViewIsAViewThatAnswersForItself) {
    static Class flipped = [] {
        Class c = objc_allocateClassPair(objc_getClass("NSView"), "TestFlippedView", 0);
        class_addMethod(c, sel_registerName("isFlipped"), reinterpret_cast<IMP>(flipped_yes), "c@:");
        objc_registerClassPair(c);
        return c;
    }();
    auto plain = NSView::initWithFrame(NSMakeRect(0, 0, 10, 20));
    auto mine = NSView::initWithFrame(NSMakeRect(1, 2, 30, 40), flipped);
    ASSERT_TRUE(plain && mine);
    EXPECT_EQ(plain->isFlipped(), NO);
    EXPECT_EQ(mine->isFlipped(), YES);
    // Answered by NSView's own method, as the subclass overrides only isFlipped.
    EXPECT_EQ(mine->bounds().size.height, 40);
    EXPECT_EQ(object_getClass(mine.get()), flipped);
}

TEST_F(PlatformObjc, AFailedAllocationAnswersNilForThatClassOnly) {
    // One failure is armed, so the first allocation gives nil and the second works. NSMenuItem
    // below is failed without a count, and both ways of making one come back empty.
    mac::sim::fail_alloc("TestTarget", 1);
    EXPECT_EQ(objc_alloc_init(target_class()), nullptr);
    Strong<objc_object> second(objc_alloc_init(target_class()));
    EXPECT_TRUE(second);
    mac::sim::fail_alloc("NSMenuItem");
    EXPECT_FALSE(NSMenuItem::initWithTitle("x", nullptr, ""));
    EXPECT_FALSE(NSMenuItem::separatorItem());
    EXPECT_TRUE(NSMenu::create());
}

TEST(PlatformObjcDeath, AMessageOfTheWrongShapeOrAnUnknownSelectorEndsTheProcess) {
    id t = objc_alloc_init(target_class());
    // The long makes the sent signature end in q where ping: was registered with an object, @.
    // Each death happens in a child process, so t is still alive here for the final release.
    EXPECT_DEATH(objc_msgSend(t, sel("ping:"), 1L), "ping: of TestTarget is v@:@, sent as v@:q");
    EXPECT_DEATH(objc_msgSend(t, sel("pong:"), t), "unrecognized selector pong:");
    objc_release(t);
}
