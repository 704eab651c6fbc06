/*
 * Implements the part of the Objective-C runtime that the system uses: a process-wide registry of
 * classes and selectors, message lookup, instance variables and reference counts. Setup defines
 * NSObject and the built-in classes, each with a C++ factory; classes made at run time borrow the
 * factory of their nearest built-in ancestor. A runtime class is allocated, given its variables,
 * then registered, and only then instantiated. Sending a message resolves the selector along the
 * superclass chain, and the last release sends dealloc, which ends in deletion.
 */
#include "platform/objc.hpp"

#include <cctype>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "platform/objects.hpp"
#include "platform/runtime.hpp"
#include "platform/sim_ui.hpp"
#include "platform/ui_internal.hpp"

// One exists per name, so selectors can be compared by pointer.
struct objc_selector {
    std::string name;
};

struct objc_ivar {
    std::string name;
    // Counted from the start of the object's ivar_block, not from the object itself.
    std::ptrdiff_t offset = 0;
    std::size_t size = 0;
};

struct objc_class {
    std::string name;
    Class super = nullptr;
    bool registered = false;
    mac::objc::detail::Factory factory = nullptr;  // built-ins only
    struct Method {
        IMP imp;
        std::string types;
    };
    std::map<SEL, Method> methods;
    // Held by pointer, so an Ivar already handed out stays valid when the vector grows.
    std::vector<std::unique_ptr<objc_ivar>> ivars;
    // Includes alignment gaps; instances are sized from it.
    std::size_t ivar_size = 0;  // this class's and its superclasses'
};

namespace mac::objc {

namespace detail {

struct Registry {
    std::recursive_mutex m;
    std::map<std::string, std::unique_ptr<objc_class>> classes;
    std::map<std::string, std::unique_ptr<objc_selector>> selectors;
    // Names hidden from objc_getClass; the classes themselves stay in the map.
    std::set<std::string> removed;

    // Returns the one selector for a name, making it on first use. Callers outside setup hold m.
    SEL sel(const std::string& name) {
        auto& s = selectors[name];
        if (!s) s = std::make_unique<objc_selector>(objc_selector{name});
        return s.get();
    }
};

}  // namespace detail

namespace {

using detail::Registry;

// Raised and lowered by objc_object's constructor and destructor.
std::atomic<long> live{0};

// Takes ownership and deletes the object on return, so nothing may touch it afterwards.
void root_dealloc(id self, SEL) { std::unique_ptr<objc_object> owner(self); }
id root_init(id self, SEL) { return self; }
id root_retain(id self, SEL) { return objc_retain(self); }
void root_release(id self, SEL) { objc_release(self); }
Class root_class(id self, SEL) { return object_getClass(self); }
BOOL root_is_kind(id self, SEL, Class cls) { return detail::is_kind_of(self, cls) ? YES : NO; }
BOOL root_responds(id self, SEL, SEL sel) { return class_respondsToSelector(object_getClass(self), sel); }
id root_factory(Class cls) { return std::make_unique<objc_object>(cls).release(); }

// Setup runs inside call_once, so the register functions must work through the Registrar they are
// given: calling back into registry() from there would wait for itself. NSObject comes first
// because the others name it as superclass.
Registry& registry() {
    // Lives as long as the process: objects may still go at exit.
    static Registry& r = *std::make_unique<Registry>().release();
    static std::once_flag once;
    std::call_once(once, [] {
        detail::Registrar reg(r);
        Class root = reg.define("NSObject", nullptr, root_factory);
        // Type strings give the result, then the arguments: @ object, : selector, # class, v void,
        // c BOOL. The first two arguments are the receiver and the selector.
        reg.method(root, "init", detail::imp(root_init), "@@:");
        reg.method(root, "dealloc", detail::imp(root_dealloc), "v@:");
        reg.method(root, "retain", detail::imp(root_retain), "@@:");
        reg.method(root, "release", detail::imp(root_release), "v@:");
        reg.method(root, "class", detail::imp(root_class), "#@:");
        reg.method(root, "isKindOfClass:", detail::imp(root_is_kind), "c@:#");
        reg.method(root, "respondsToSelector:", detail::imp(root_responds), "c@::");
        detail::register_foundation(reg);
        detail::register_appkit(reg);
    });
    return r;
}

// Drops the frame offsets a compiler writes into type strings, so "v24@0:8@16" compares equal to
// "v@:@". NULL becomes an empty string.
std::string strip_offsets(const char* types) {
    std::string s;
    for (const char* p = types ? types : ""; *p; ++p)
        if (!std::isdigit(static_cast<unsigned char>(*p))) s += *p;
    return s;
}

// Starts at the class itself, so its own method hides a superclass's. The caller holds the
// registry lock.
const objc_class::Method* find_method(Class cls, SEL sel) {
    for (Class c = cls; c; c = c->super) {
        auto it = c->methods.find(sel);
        if (it != c->methods.end()) return &it->second;
    }
    return nullptr;
}

const objc_ivar* find_ivar(Class cls, const std::string& name) {
    for (Class c = cls; c; c = c->super)
        for (const auto& iv : c->ivars)
            if (iv->name == name) return iv.get();
    return nullptr;
}

}  // namespace

namespace detail {

// The superclass must already be defined, as at() throws for an unknown name. Built-ins count as
// registered at once and take no added variables.
Class Registrar::define(const char* name, const char* superclass, Factory make) {
    auto c = std::make_unique<objc_class>();
    c->name = name;
    if (superclass) c->super = r_.classes.at(superclass).get();
    c->registered = true;
    c->factory = make;
    Class out = c.get();
    r_.classes[name] = std::move(c);
    return out;
}

// Replaces an earlier method of the same name, where class_addMethod refuses.
void Registrar::method(Class cls, const char* sel, IMP imp, const char* types) {
    cls->methods[r_.sel(sel)] = {imp, strip_offsets(types)};
}

// For built-ins only: a runtime class has no factory of its own and is rejected. Classes hidden by
// remove_class are still found.
Class builtin(const char* name) {
    Registry& r = registry();
    std::lock_guard g(r.m);
    auto it = r.classes.find(name);
    if (it == r.classes.end() || !it->second->factory) cf::misuse("mac::objc", "no such built-in class");
    return it->second.get();
}

// Needs no lock, since an object's class and a class's superclass are fixed at creation. Nil on
// either side is no match.
bool is_kind_of(id obj, Class cls) {
    if (!obj || !cls) return false;
    for (Class c = obj->isa; c; c = c->super)
        if (c == cls) return true;
    return false;
}

// Only later objc_getClass calls notice this. Existing objects and class pointers go on working,
// and the name cannot be reused for a new class.
void remove_class(const std::string& name) {
    Registry& r = registry();
    std::lock_guard g(r.m);
    r.removed.insert(name);
}

void restore_classes() {
    Registry& r = registry();
    std::lock_guard g(r.m);
    r.removed.clear();
}

long live_objects() { return live.load(); }

}  // namespace detail

// Finds the function for a message and insists that the caller's types equal the registered ones:
// a method stored as "v@:@" but sent as "@@:@" is misuse, because calling through the wrong
// function type is undefined. The lock ends with this call, before the caller uses the result.
IMP lookup(id self, Class cls, SEL op, const std::string& types, const char* call) {
    if (!op) cf::misuse(call, "NULL selector");
    Registry& r = registry();
    std::lock_guard g(r.m);
    (void)self;
    const auto* m = find_method(cls, op);
    if (!m) {
        std::string what = "unrecognized selector " + op->name + " sent to an instance of " + cls->name;
        // The code below uses m without another test, so misuse must not return.
        cf::misuse(call, what.c_str());
    }
    if (m->types != types) {
        std::string what = op->name + " of " + cls->name + " is " + m->types + ", sent as " + types;
        cf::misuse(call, what.c_str());
    }
    return m->imp;
}

// The variable has to come from the object's own class or a superclass, as an offset means nothing
// in another layout.
void* ivar_bytes(id obj, Ivar ivar) {
    if (!obj || !ivar) cf::misuse("mac::objc::ivar_bytes", "nil object or ivar");
    return reinterpret_cast<char*>(obj->ivar_block.get()) + ivar->offset;
}

}  // namespace mac::objc

namespace detail = mac::objc::detail;
using mac::objc::registry;

objc_object::objc_object(Class isa) : isa(isa) { ++mac::objc::live; }
objc_object::~objc_object() { --mac::objc::live; }

Class objc_getClass(const char* name) {
    if (!name) return nullptr;
    auto& r = registry();
    std::lock_guard g(r.m);
    auto it = r.classes.find(name);
    if (it == r.classes.end() || !it->second->registered || r.removed.count(name)) return nullptr;
    return it->second.get();
}

const char* class_getName(Class cls) { return cls ? cls->name.c_str() : "nil"; }
Class class_getSuperclass(Class cls) { return cls ? cls->super : nullptr; }
Class object_getClass(id obj) { return obj ? obj->isa : nullptr; }

// The new class stays invisible to objc_getClass until registered. A taken name gives nil.
Class objc_allocateClassPair(Class superclass, const char* name, std::size_t) {
    if (!name) return nullptr;
    auto& r = registry();
    std::lock_guard g(r.m);
    if (r.classes.count(name)) return nullptr;
    auto c = std::make_unique<objc_class>();
    c->name = name;
    c->super = superclass;
    // Copied once, so the superclass needs all its variables before this point; the subclass's own
    // are placed after them.
    c->ivar_size = superclass ? superclass->ivar_size : 0;
    Class out = c.get();
    r.classes[name] = std::move(c);
    return out;
}

void objc_registerClassPair(Class cls) {
    auto& r = registry();
    std::lock_guard g(r.m);
    if (!cls || cls->registered) mac::cf::misuse("objc_registerClassPair", "class already registered");
    cls->registered = true;
}

// Refuses only a method this class itself has; overriding an inherited one is allowed, also after
// registration.
BOOL class_addMethod(Class cls, SEL name, IMP imp, const char* types) {
    if (!cls || !name || !imp) return NO;
    auto& r = registry();
    std::lock_guard g(r.m);
    if (cls->methods.count(name)) return NO;
    cls->methods[name] = {imp, mac::objc::strip_offsets(types)};
    return YES;
}

BOOL class_addIvar(Class cls, const char* name, std::size_t size, std::uint8_t log2_alignment, const char*) {
    if (!cls || !name || log2_alignment > 6) return NO;
    auto& r = registry();
    std::lock_guard g(r.m);
    // Registration freezes the layout because instances are sized from it. A name used by a
    // superclass is refused too.
    if (cls->registered || mac::objc::find_ivar(cls, name)) return NO;
    const std::size_t align = std::size_t{1} << log2_alignment;
    // Rounds up to the alignment: with 9 bytes used and log2_alignment 3, the offset is (9 + 7) /
    // 8 * 8 = 16, and an 8-byte variable brings the size to 24.
    const std::size_t offset = (cls->ivar_size + align - 1) / align * align;
    cls->ivars.push_back(std::make_unique<objc_ivar>(objc_ivar{name, static_cast<std::ptrdiff_t>(offset), size}));
    cls->ivar_size = offset + size;
    return YES;
}

Ivar class_getInstanceVariable(Class cls, const char* name) {
    if (!cls || !name) return nullptr;
    auto& r = registry();
    std::lock_guard g(r.m);
    return const_cast<Ivar>(mac::objc::find_ivar(cls, name));
}

std::ptrdiff_t ivar_getOffset(Ivar ivar) { return ivar ? ivar->offset : 0; }
const char* ivar_getName(Ivar ivar) { return ivar ? ivar->name.c_str() : nullptr; }

BOOL class_respondsToSelector(Class cls, SEL sel) {
    if (!cls || !sel) return NO;
    auto& r = registry();
    std::lock_guard g(r.m);
    return mac::objc::find_method(cls, sel) ? YES : NO;
}

// Stores the bare pointer without retaining it. A nil object has no class, so it falls through to
// a null answer.
Ivar object_setInstanceVariable(id obj, const char* name, void* value) {
    Ivar iv = class_getInstanceVariable(object_getClass(obj), name);
    if (!iv) return nullptr;
    if (iv->size < sizeof value) mac::cf::misuse("object_setInstanceVariable", "instance variable smaller than a pointer");
    std::memcpy(mac::objc::ivar_bytes(obj, iv), &value, sizeof value);
    return iv;
}

// Returns the variable even when out_value is NULL, in which case nothing is copied.
Ivar object_getInstanceVariable(id obj, const char* name, void** out_value) {
    Ivar iv = class_getInstanceVariable(object_getClass(obj), name);
    if (!iv) return nullptr;
    if (iv->size < sizeof(void*)) mac::cf::misuse("object_getInstanceVariable", "instance variable smaller than a pointer");
    if (out_value) std::memcpy(out_value, mac::objc::ivar_bytes(obj, iv), sizeof(void*));
    return iv;
}

SEL sel_registerName(const char* name) {
    if (!name) return nullptr;
    auto& r = registry();
    std::lock_guard g(r.m);
    return r.sel(name);
}

SEL sel_getUid(const char* name) { return sel_registerName(name); }
const char* sel_getName(SEL sel) { return sel ? sel->name.c_str() : "<null selector>"; }

id class_createInstance(Class cls, std::size_t extra_bytes) {
    if (!cls) return nullptr;
    detail::Factory make = nullptr;
    std::size_t size = 0;
    {
        auto& r = registry();
        std::lock_guard g(r.m);
        if (!cls->registered) mac::cf::misuse("class_createInstance", "class not registered");
        // The nearest factory builds the C++ object, yet receives cls, so the instance reports its
        // runtime class.
        for (Class c = cls; c && !make; c = c->super) make = c->factory;
        size = cls->ivar_size + extra_bytes;
    }
    if (!make) mac::cf::misuse("class_createInstance", "class has no root");
    // A failure arranged by a test is consumed before anything is built.
    if (mac::ui::take_alloc_failure(cls->name)) return nullptr;
    id obj = make(cls);
    if (size) {
        // Whole max_align_t elements, rounded up: if one is 32 bytes, 40 bytes take two.
        const std::size_t n = (size + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
        obj->ivar_block = std::make_unique<std::max_align_t[]>(n);
        // Value-initialising leaves max_align_t's padding as the heap had it.
        std::memset(obj->ivar_block.get(), 0, n * sizeof(std::max_align_t));
    }
    return obj;
}

id objc_alloc(Class cls) { return class_createInstance(cls, 0); }

id objc_alloc_init(Class cls) {
    id obj = objc_alloc(cls);
    // Sent as a message, so a subclass's own init runs, and its result is what the caller gets.
    return obj ? objc_msgSend<id>(obj, sel_registerName("init")) : nullptr;
}

id objc_opt_new(Class cls) { return objc_alloc_init(cls); }

id objc_retain(id obj) {
    // Relaxed is enough: whoever retains already has access to a live object, and nothing else is
    // ordered by the count.
    if (obj) obj->refs.fetch_add(1, std::memory_order_relaxed);
    return obj;
}

void objc_release(id obj) {
    if (!obj) return;
    // Release publishes this thread's writes and acquire lets the last releaser see everyone's
    // before dealloc runs.
    const long before = obj->refs.fetch_sub(1, std::memory_order_acq_rel);
    if (before <= 0) mac::cf::misuse("objc_release", "over-released object");
    // A count of 2 just drops to 1. At 1 dealloc goes through lookup, so a class's override runs;
    // it has to reach NSObject's dealloc for the memory to be freed.
    if (before == 1) objc_msgSend(obj, sel_registerName("dealloc"));
}

// Pools hold nothing here, so push only needs to give a non-null token and pop has no work.
void* objc_autoreleasePoolPush() {
    static int marker = 0;
    return &marker;
}

void objc_autoreleasePoolPop(void*) {}

namespace mac::sim {

void remove_class(const std::string& name) { objc::detail::remove_class(name); }
// Shared objects stay in this count, so a leak check should compare two readings.
long objc_live() { return objc::detail::live_objects(); }

}  // namespace mac::sim
