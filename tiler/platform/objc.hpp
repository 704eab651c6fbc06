#pragma once
// The Objective-C runtime, as far as the system uses it: a registry of
// classes by name, classes made at run time with methods and instance
// variables, selectors, and message sends checked against the method's type
// encoding. The AppKit and Foundation classes of this stand-in are C++
// classes derived from objc_object; they are registered here under their
// names so that presence tests, isKindOfClass:, subclassing (NSView) and
// target/action dispatch work as they do on a Mac.
//
// Reference counting: alloc, new and copy give +1; objc_release at zero sends
// dealloc, and the root dealloc frees the object. A class is never freed,
// and a name once registered stays taken for the life of the process.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/cg.hpp"

struct objc_class;
struct objc_selector;
struct objc_ivar;
struct objc_object;

typedef objc_object* id;
typedef objc_class* Class;
typedef const objc_selector* SEL;
typedef void (*IMP)();
typedef objc_ivar* Ivar;
typedef signed char BOOL;
constexpr BOOL YES = 1;
constexpr BOOL NO = 0;
typedef long NSInteger;
typedef unsigned long NSUInteger;

struct objc_object {
    explicit objc_object(Class isa);
    virtual ~objc_object();
    objc_object(const objc_object&) = delete;
    objc_object& operator=(const objc_object&) = delete;

    Class isa;
    std::atomic<long> refs{1};
    // Instance variables added with class_addIvar, laid out as the classes say.
    std::unique_ptr<std::max_align_t[]> ivar_block;
};

// Classes. objc_getClass answers NULL for a name never registered or one a
// test has taken away (mac::sim::remove_class).
Class objc_getClass(const char* name);
const char* class_getName(Class cls);
Class class_getSuperclass(Class cls);
Class object_getClass(id obj);
// NULL when the name is taken (registered, or allocated and not yet registered).
Class objc_allocateClassPair(Class superclass, const char* name, std::size_t extra_bytes);
void objc_registerClassPair(Class cls);
// NO when the class already has a method for the selector.
BOOL class_addMethod(Class cls, SEL name, IMP imp, const char* types);
// Only before the class is registered; NO for a duplicate name.
BOOL class_addIvar(Class cls, const char* name, std::size_t size, std::uint8_t log2_alignment, const char* types);
Ivar class_getInstanceVariable(Class cls, const char* name);
std::ptrdiff_t ivar_getOffset(Ivar ivar);  // within the object's instance variables
const char* ivar_getName(Ivar ivar);
BOOL class_respondsToSelector(Class cls, SEL sel);
// Pointer-sized instance variables, copied in and out.
Ivar object_setInstanceVariable(id obj, const char* name, void* value);
Ivar object_getInstanceVariable(id obj, const char* name, void** out_value);

// Selectors are interned: equal names give the same SEL.
SEL sel_registerName(const char* name);
SEL sel_getUid(const char* name);
const char* sel_getName(SEL sel);

// Instances. alloc makes a zeroed instance of any class, also of one made at
// run time over a built-in class (it is then an instance of that built-in's
// C++ type).
id class_createInstance(Class cls, std::size_t extra_bytes);
id objc_alloc(Class cls);
id objc_alloc_init(Class cls);
id objc_opt_new(Class cls);
id objc_retain(id obj);
void objc_release(id obj);
// Autorelease pools: this stand-in hands out owned objects only, so a pool
// marks a scope and holds nothing.
void* objc_autoreleasePoolPush();
void objc_autoreleasePoolPop(void* pool);

namespace mac::objc {

// The ABI type an argument travels as: any object pointer is an id.
template <class T>
struct abi {
    using type = T;
};
template <class T>
struct is_object_class
    : std::conjunction<std::negation<std::is_same<std::remove_cv_t<T>, objc_selector>>,
                       std::negation<std::is_same<std::remove_cv_t<T>, objc_class>>, std::is_class<T>,
                       std::is_base_of<objc_object, std::remove_cv_t<T>>> {};
template <class T>
struct abi<T*> {
    using type = std::conditional_t<is_object_class<T>::value, id, T*>;
};
template <class T>
using abi_t = typename abi<T>::type;

template <class T>
constexpr const char* encode() {
    if constexpr (std::is_void_v<T>) return "v";
    else if constexpr (std::is_same_v<T, id>) return "@";
    else if constexpr (std::is_same_v<T, SEL>) return ":";
    else if constexpr (std::is_same_v<T, Class>) return "#";
    else if constexpr (std::is_same_v<T, BOOL>) return "c";
    else if constexpr (std::is_same_v<T, bool>) return "B";
    else if constexpr (std::is_same_v<T, int>) return "i";
    else if constexpr (std::is_same_v<T, unsigned>) return "I";
    else if constexpr (std::is_same_v<T, long>) return "q";
    else if constexpr (std::is_same_v<T, unsigned long>) return "Q";
    else if constexpr (std::is_same_v<T, double>) return "d";
    else if constexpr (std::is_same_v<T, float>) return "f";
    else if constexpr (std::is_same_v<T, const char*>) return "*";
    else if constexpr (std::is_same_v<T, CGPoint>) return "{CGPoint=dd}";
    else if constexpr (std::is_same_v<T, CGSize>) return "{CGSize=dd}";
    else if constexpr (std::is_same_v<T, CGRect>) return "{CGRect={CGPoint=dd}{CGSize=dd}}";
    else if constexpr (std::is_pointer_v<T>) return "^v";
    else static_assert(sizeof(T) == 0, "no type encoding for this type");
}

template <class R, class... A>
std::string signature() {
    std::string s = encode<abi_t<R>>();
    s += "@:";
    ((s += encode<abi_t<A>>()), ...);
    return s;
}

// The implementation `op` has for an instance of `cls` (searching upwards);
// ends the process, as an unrecognised selector would, when there is none or
// when its type encoding differs from `types` (frame offsets ignored).
IMP lookup(id self, Class cls, SEL op, const std::string& types, const char* call);

// The bytes of an instance variable: what (char*)obj + ivar_getOffset(ivar)
// is on a Mac.
void* ivar_bytes(id obj, Ivar ivar);

// Owns one reference; empty is nil.
template <class T>
class Strong {
public:
    Strong() = default;
    // Takes over a +1 reference.
    explicit Strong(T* owned) : p_(owned) {}
    static Strong retain(T* borrowed) {
        if (borrowed) objc_retain(borrowed);
        return Strong(borrowed);
    }
    Strong(const Strong& o) : p_(o.p_) {
        if (p_) objc_retain(p_);
    }
    Strong(Strong&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    Strong(Strong<U>&& o) noexcept : p_(o.release()) {}
    Strong& operator=(Strong o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~Strong() {
        if (p_) objc_release(p_);
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }
    T* release() { return std::exchange(p_, nullptr); }

private:
    T* p_ = nullptr;
};

}  // namespace mac::objc

// Messaging: nil answers zero. Arguments must have the method's exact types.
template <class R = void, class... A>
R objc_msgSend(id self, SEL op, A... args) {
    using Fn = mac::objc::abi_t<R> (*)(id, SEL, mac::objc::abi_t<A>...);
    if (!self) {
        if constexpr (std::is_void_v<R>) return;
        else return R{};
    }
    IMP imp = mac::objc::lookup(self, object_getClass(self), op, mac::objc::signature<R, A...>(), "objc_msgSend");
    if constexpr (std::is_void_v<R>) reinterpret_cast<Fn>(imp)(self, op, args...);
    else return static_cast<R>(reinterpret_cast<Fn>(imp)(self, op, args...));
}

struct objc_super {
    id receiver;
    Class super_class;  // where the search starts
};

template <class R = void, class... A>
R objc_msgSendSuper(objc_super* super, SEL op, A... args) {
    using Fn = mac::objc::abi_t<R> (*)(id, SEL, mac::objc::abi_t<A>...);
    IMP imp = mac::objc::lookup(super->receiver, super->super_class, op, mac::objc::signature<R, A...>(),
                                "objc_msgSendSuper");
    if constexpr (std::is_void_v<R>) reinterpret_cast<Fn>(imp)(super->receiver, op, args...);
    else return static_cast<R>(reinterpret_cast<Fn>(imp)(super->receiver, op, args...));
}
