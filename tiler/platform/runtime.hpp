#pragma once
// Internal to the stand-in: how the AppKit and Foundation modules put their
// classes into the Objective-C registry, and the registry's test hooks.

#include <string>

#include "platform/objc.hpp"

namespace mac::objc::detail {

// Makes the C++ object of a built-in class; `cls` is the class asked for
// (the built-in itself or a class made at run time over it).
using Factory = id (*)(Class cls);

struct Registry;

class Registrar {
public:
    explicit Registrar(Registry& r) : r_(r) {}
    Class define(const char* name, const char* superclass, Factory make);
    void method(Class cls, const char* sel, IMP imp, const char* types);

private:
    Registry& r_;
};

void register_foundation(Registrar& r);
void register_appkit(Registrar& r);

// A built-in class by name, whether or not a test took it away.
Class builtin(const char* name);

// A new instance (+1) of a built-in class, as its C++ type.
template <class T>
T* make(const char* cls) {
    return static_cast<T*>(class_createInstance(builtin(cls), 0));
}

template <class T>
Strong<T> make_strong(const char* cls) {
    return Strong<T>(make<T>(cls));
}

// A function as an IMP, for the registrations.
template <class F>
IMP imp(F* f) {
    return reinterpret_cast<IMP>(f);
}

bool is_kind_of(id obj, Class cls);

// Test hooks (mac::sim).
void remove_class(const std::string& name);
void restore_classes();
long live_objects();

}  // namespace mac::objc::detail
