/*
 * Implements, on ordinary C++ objects, the Core Foundation calls the program needs: reference
 * counts, numbers, strings, collections, URLs, bundles, run loops and the current time. Create and
 * copy calls hand out an object the caller must release, while getters lend one that lives as long
 * as its container. A run loop and its sources meet through two shared cores: the loop's core
 * holds the source list and the wake and stop flags, and the source's signal core holds weak links
 * back to the loops it is in. Each core has its own mutex, and the add, remove, invalidate and
 * signal paths here take them one after the other, never nested.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <thread>

#include "platform/desktop.hpp"
#include "platform/objects.hpp"

namespace mac::cf {

namespace {

// Plain tallies that order nothing between threads, so relaxed updates are enough. The number of
// live objects is worked out as made minus freed when it is asked for.
std::atomic<long> made_count{0};
std::atomic<long> freed_count{0};
std::atomic<long> retain_count{0};
std::atomic<long> release_count{0};
std::atomic<long> live_by_type[kTypeIDEnd] = {};

const NullValue null_value;
const BooleanValue true_value{true};
const BooleanValue false_value{false};

// Decodes each character and checks its value, not only its byte pattern. E2 82 AC gives n = 2 and
// cp = 0x2, then 0x82, then 0x20AC, which is at least least[2] = 0x800 and so passes. C0 80
// decodes to 0, below least[1] = 0x80, and is refused. Empty text is valid.
bool valid_utf8(std::string_view s) {
    static constexpr std::uint32_t least[] = {0, 0x80, 0x800, 0x10000};
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t n;
        std::uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if ((c >> 5) == 0x6) {
            n = 1;
            cp = c & 0x1F;
        } else if ((c >> 4) == 0xE) {
            n = 2;
            cp = c & 0x0F;
        } else if ((c >> 3) == 0x1E) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The last continuation byte sits at i + n, so it must be inside the text. E2 82 alone has
        // i + n = 2 and size 2 and is refused before the loop could read past the end.
        if (i + n >= s.size()) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc >> 6) != 0x2) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are invalid.
        if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n + 1;
    }
    return true;
}

// UTF-16 code units of valid UTF-8 text.
CFIndex utf16_length(std::string_view s) {
    CFIndex n = 0;
    for (unsigned char c : s) {
        if ((c & 0xC0) != 0x80) ++n;  // a lead byte starts a character
        if ((c & 0xF8) == 0xF0) ++n;  // four-byte characters need a surrogate pair
    }
    return n;
}

const String& str(CFStringRef s, const char* call) { return as<String>(s, kStringTypeID, call); }

std::string_view mode_text(CFRunLoopMode mode) { return str(mode, "run loop mode").text; }

}  // namespace

struct Allocator {};

// The type is used as an index without a check, so it must be below kTypeIDEnd. CFRelease takes
// the same slot down again when the object dies.
void count_made(CFTypeID type) {
    made_count.fetch_add(1, std::memory_order_relaxed);
    live_by_type[type].fetch_add(1, std::memory_order_relaxed);
}

// Ends the process and never returns. Callers count on that: they use the checked pointer or index
// straight after the call, with no other way out.
void misuse(const char* call, const char* what) {
    std::fprintf(stderr, "platform misuse: %s: %s\n", call, what);
    std::abort();
}

// Takes a reference only while somebody still holds one. A count of 1 becomes 2, but a count of 0
// means destruction has begun and must not be undone, so the answer is false. A plain increment
// could not tell the two apart. When the exchange fails it reloads n, and the loop tests it again.
bool try_retain(const Object* o) {
    if (o->shared) return true;
    long n = o->refs.load(std::memory_order_relaxed);
    while (n > 0)
        if (o->refs.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel)) {
            retain_count.fetch_add(1, std::memory_order_relaxed);
            return true;
        }
    return false;
}

Array::Array(std::vector<CFTypeRef> items, bool retains)
    : Object(kArrayTypeID), items(std::move(items)), retains(retains) {
    // The parameter has the member's name and was moved from above, so the loop must go through
    // this->items; the bare name would walk an emptied vector. A NULL item in a retaining array
    // ends in misuse through CFRetain.
    if (retains)
        for (auto i : this->items) CFRetain(i);
}

Array::~Array() {
    if (retains)
        for (auto i : items) CFRelease(i);
}

// Keys and values are retained independently, and the flags are kept so that the destructor
// releases exactly what was retained here. As in Array, the parameter has been moved from, hence
// this->entries.
Dictionary::Dictionary(std::vector<std::pair<CFTypeRef, CFTypeRef>> entries, bool retain_keys, bool retain_values)
    : Object(kDictionaryTypeID), entries(std::move(entries)), retain_keys(retain_keys), retain_values(retain_values) {
    for (auto [k, v] : this->entries) {
        if (retain_keys) CFRetain(k);
        if (retain_values) CFRetain(v);
    }
}

Dictionary::~Dictionary() {
    for (auto [k, v] : entries) {
        if (retain_keys) CFRelease(k);
        if (retain_values) CFRelease(v);
    }
}

// The bundle owns its reference to info, which is NULL for a bundle without an info dictionary.
Bundle::~Bundle() {
    if (info) CFRelease(info);
}

// The flag is set under the mutex the waiting thread holds while it tests the flag, so a wake
// cannot slip in between that test and the sleep and be lost.
void LoopCore::wake() {
    {
        std::lock_guard g(m);
        woken = true;
    }
    cv.notify_all();
}

// Strong references are gathered under this core's mutex and the loops are woken after it is
// dropped, because wake takes the loop's own mutex. Loops that are gone already fail to lock and
// are skipped.
void SignalCore::signal() {
    std::vector<std::shared_ptr<LoopCore>> to;
    {
        std::lock_guard g(m);
        for (auto& w : loops)
            if (auto l = w.lock()) to.push_back(std::move(l));
    }
    for (auto& l : to) l->wake();
}

// Clearing core->loop under the mutex tells CFRunLoopSourceInvalidate, which may still hold the
// core, that there is no loop left to report to. The sources are swapped out and released without
// the lock, since a last release runs the source's destructor and with it a callback of the
// program.
RunLoop::~RunLoop() {
    std::vector<std::pair<CFRunLoopSourceRef, std::string>> sources;
    {
        std::lock_guard g(core->m);
        core->loop = nullptr;
        sources.swap(core->sources);
    }
    for (auto& [s, mode] : sources) CFRelease(s);
}

CFStringRef copy_string(std::string_view text) { return make<String>(std::string(text)); }

// Gives one lasting string for each distinct text, so equal texts give the same pointer and the
// caller has nothing to release. Entries are never removed. The view into the key stays good
// because a std::map does not move its nodes when others are added.
CFStringRef key_string(std::string_view text) {
    static std::mutex m;
    static std::map<std::string, std::unique_ptr<const String>, std::less<>> keys;
    std::lock_guard g(m);
    auto it = keys.find(text);
    if (it == keys.end()) {
        // The map's key owns the bytes the shared string looks at.
        it = keys.emplace(std::string(text), nullptr).first;
        it->second = std::make_unique<const String>(std::string_view(it->first), true);
    }
    return it->second.get();
}
CFNumberRef copy_int(std::int64_t v) { return make<Number>(kCFNumberSInt64Type, v); }
CFNumberRef copy_float(double v) { return make<Number>(kCFNumberFloat64Type, v); }

}  // namespace mac::cf

using namespace mac::cf;

const CFAllocatorRef kCFAllocatorDefault = nullptr;
namespace {
const Allocator null_allocator{};
}
// Only the address matters: CFStringCreateWithBytesNoCopy compares against it to decide whether to
// borrow the caller's bytes. The other create calls ignore their allocator.
const CFAllocatorRef kCFAllocatorNull = &null_allocator;

// ---- Any object

CFTypeRef CFRetain(CFTypeRef cf) {
    if (!cf) misuse("CFRetain", "NULL reference");
    auto* o = static_cast<const Object*>(cf);
    // Shared objects have no counted lifetime: retain and release leave them alone and leave the
    // tallies alone too, so they do not disturb a test's balance.
    if (!o->shared) {
        o->refs.fetch_add(1, std::memory_order_relaxed);
        retain_count.fetch_add(1, std::memory_order_relaxed);
    }
    return cf;
}

void CFRelease(CFTypeRef cf) {
    if (!cf) misuse("CFRelease", "NULL reference");
    auto* o = static_cast<const Object*>(cf);
    if (o->shared) return;
    release_count.fetch_add(1, std::memory_order_relaxed);
    // fetch_sub returns the count before the subtraction, so a result of 2 leaves one holder and
    // returns, while 1 means this was the last reference. The acquire and release ordering makes
    // what other holders wrote visible before the object is destroyed.
    if (o->refs.fetch_sub(1, std::memory_order_acq_rel) > 1) return;
    live_by_type[o->type].fetch_sub(1, std::memory_order_relaxed);
    freed_count.fetch_add(1, std::memory_order_relaxed);
    // The object is deleted when this pointer goes out of scope. The type had to be read for the
    // tally before that.
    std::unique_ptr<const Object> last(o);
}

CFIndex CFGetRetainCount(CFTypeRef cf) {
    if (!cf) misuse("CFGetRetainCount", "NULL reference");
    auto* o = static_cast<const Object*>(cf);
    return o->shared ? std::numeric_limits<CFIndex>::max() : o->refs.load();
}

CFTypeID CFGetTypeID(CFTypeRef cf) {
    if (!cf) misuse("CFGetTypeID", "NULL reference");
    return static_cast<const Object*>(cf)->type;
}

// Strings, numbers, elements and URLs compare by content. Other types, arrays and dictionaries
// among them, are equal only when they are the same object, which the pointer test above the
// switch has already settled.
Boolean CFEqual(CFTypeRef a, CFTypeRef b) {
    if (!a || !b) misuse("CFEqual", "NULL reference");
    if (a == b) return true;
    auto* x = static_cast<const Object*>(a);
    auto* y = static_cast<const Object*>(b);
    if (x->type != y->type) return false;
    switch (x->type) {
        case kStringTypeID: return static_cast<const String*>(x)->text == static_cast<const String*>(y)->text;
        case kNumberTypeID: {
            auto* m = static_cast<const Number*>(x);
            auto* n = static_cast<const Number*>(y);
            // One floating side is enough to compare both as doubles, so the integer 1 equals 1.0.
            // Two integers are compared as integers, because large ones could become the same
            // double.
            if (m->is_float || n->is_float)
                return (m->is_float ? m->d : static_cast<double>(m->i)) ==
                       (n->is_float ? n->d : static_cast<double>(n->i));
            return m->i == n->i;
        }
        case mac::cf::kElementTypeID:
            return static_cast<const mac::ax::Element*>(x)->target == static_cast<const mac::ax::Element*>(y)->target;
        case kUrlTypeID: return static_cast<const Url*>(x)->path == static_cast<const Url*>(y)->path;
        default: return false;
    }
}

// ---- Null and booleans

const CFNullRef kCFNull = &null_value;
CFTypeID CFNullGetTypeID() { return kNullTypeID; }
const CFBooleanRef kCFBooleanTrue = &true_value;
const CFBooleanRef kCFBooleanFalse = &false_value;
CFTypeID CFBooleanGetTypeID() { return kBooleanTypeID; }
Boolean CFBooleanGetValue(CFBooleanRef b) { return as<BooleanValue>(b, kBooleanTypeID, "CFBooleanGetValue").value; }

// ---- Numbers

namespace {

bool float_type(CFNumberType t) {
    return t == kCFNumberFloat32Type || t == kCFNumberFloat64Type || t == kCFNumberFloatType ||
           t == kCFNumberDoubleType;
}

// Bytes and signedness of the integer types.
int int_bytes(CFNumberType t) {
    switch (t) {
        case kCFNumberSInt8Type:
        case kCFNumberCharType: return 1;
        case kCFNumberSInt16Type:
        case kCFNumberShortType: return 2;
        case kCFNumberSInt32Type:
        case kCFNumberIntType: return 4;
        case kCFNumberSInt64Type:
        case kCFNumberLongType:
        case kCFNumberLongLongType:
        case kCFNumberCFIndexType: return 8;
        default: return 0;
    }
}

// Writes the nearest value T can hold and returns whether it is the number itself. For an 8-bit T,
// 300 stores 127 and returns false, 3.7 stores 3 and returns false, and 127.0 stores 127 and
// returns true. NaN stores 0 and returns false. The output is written in every case.
template <class T>
bool store_int(const Number& n, void* out) {
    constexpr auto lo = std::numeric_limits<T>::min();
    constexpr auto hi = std::numeric_limits<T>::max();
    T v;
    bool exact;
    if (n.is_float) {
        double d = n.d;
        if (std::isnan(d)) {
            v = 0;
        } else if (d <= static_cast<double>(lo)) {
            v = lo;
        } else if (d >= static_cast<double>(hi)) {
            v = hi;
        } else {
            v = static_cast<T>(std::trunc(d));
        }
        // The upper bound is written as -lo, a power of two that a double holds exactly. For 64
        // bits hi itself would round up to 2^63, and a number of that size would wrongly count as
        // fitting.
        exact = !std::isnan(d) && std::trunc(d) == d && d >= static_cast<double>(lo) && d < -static_cast<double>(lo);
    } else {
        v = static_cast<T>(std::clamp<std::int64_t>(n.i, lo, hi));
        exact = n.i >= lo && n.i <= hi;
    }
    std::memcpy(out, &v, sizeof v);
    return exact;
}

// Always writes the nearest float and returns whether it is the same number. The integer 16777217
// becomes 16777216 as a 32-bit float, does not come back equal and returns false. A NaN counts as
// kept, though it never equals itself.
template <class F>
bool store_float(const Number& n, void* out) {
    F v = n.is_float ? static_cast<F>(n.d) : static_cast<F>(n.i);
    std::memcpy(out, &v, sizeof v);
    if (n.is_float) return std::isnan(n.d) || static_cast<double>(v) == n.d;
    // Integers beyond the float's precision do not come back whole.
    if (static_cast<double>(v) >= 9223372036854775808.0) return false;
    return static_cast<std::int64_t>(v) == n.i;
}

}  // namespace

CFTypeID CFNumberGetTypeID() { return kNumberTypeID; }

// The value is copied bytewise into a variable of the declared width, so the pointer needs no
// particular alignment. The signed variables then extend the sign: the single byte FF becomes -1.
// Numbers are kept as a double or a 64-bit integer, with the declared type beside them. An unknown
// type gives NULL.
CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType type, const void* value) {
    if (!value) misuse("CFNumberCreate", "NULL value");
    switch (type) {
        case kCFNumberFloat32Type:
        case kCFNumberFloatType: {
            float f;
            std::memcpy(&f, value, sizeof f);
            return make<Number>(type, static_cast<double>(f));
        }
        case kCFNumberFloat64Type:
        case kCFNumberDoubleType: {
            double d;
            std::memcpy(&d, value, sizeof d);
            return make<Number>(type, d);
        }
        default: break;
    }
    std::int64_t i = 0;
    switch (int_bytes(type)) {
        case 1: {
            std::int8_t v;
            std::memcpy(&v, value, 1);
            i = v;
            break;
        }
        case 2: {
            std::int16_t v;
            std::memcpy(&v, value, 2);
            i = v;
            break;
        }
        case 4: {
            std::int32_t v;
            std::memcpy(&v, value, 4);
            i = v;
            break;
        }
        case 8: {
            std::memcpy(&i, value, 8);
            break;
        }
        default: return nullptr;
    }
    return make<Number>(type, i);
}

CFNumberType CFNumberGetType(CFNumberRef n) { return as<Number>(n, kNumberTypeID, "CFNumberGetType").declared; }

Boolean CFNumberIsFloatType(CFNumberRef n) { return as<Number>(n, kNumberTypeID, "CFNumberIsFloatType").is_float; }

// False does not mean that nothing was written: a lossy conversion still stores its nearest value.
// Only a type known to neither helper leaves *out untouched.
Boolean CFNumberGetValue(CFNumberRef ref, CFNumberType type, void* out) {
    const Number& n = as<Number>(ref, kNumberTypeID, "CFNumberGetValue");
    if (!out) misuse("CFNumberGetValue", "NULL out");
    if (type == kCFNumberFloat32Type || type == kCFNumberFloatType) return store_float<float>(n, out);
    if (float_type(type)) return store_float<double>(n, out);
    switch (int_bytes(type)) {
        case 1: return store_int<std::int8_t>(n, out);
        case 2: return store_int<std::int16_t>(n, out);
        case 4: return store_int<std::int32_t>(n, out);
        case 8: return store_int<std::int64_t>(n, out);
        default: return false;
    }
}

// ---- Strings

CFTypeID CFStringGetTypeID() { return kStringTypeID; }

CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char* text, CFStringEncoding enc) {
    if (!text) misuse("CFStringCreateWithCString", "NULL text");
    return CFStringCreateWithBytes(alloc, reinterpret_cast<const UInt8*>(text), static_cast<CFIndex>(std::strlen(text)),
                                   enc, false);
}

// Copies the bytes, so the caller may free them afterwards. ASCII refuses bytes from 0x80 up,
// UTF-8 must be well formed, and other encodings give NULL. The last argument is ignored.
CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const UInt8* bytes, CFIndex n, CFStringEncoding enc, Boolean) {
    if (n < 0 || (!bytes && n > 0)) misuse("CFStringCreateWithBytes", "bad bytes");
    std::string_view s(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(n));
    if (enc == kCFStringEncodingASCII && std::any_of(s.begin(), s.end(), [](char c) { return c & 0x80; }))
        return nullptr;
    if (enc != kCFStringEncodingASCII && (enc != kCFStringEncodingUTF8 || !valid_utf8(s))) return nullptr;
    return make<String>(std::string(s));
}

// Only kCFAllocatorNull borrows: the string then looks at the caller's bytes, which must outlive
// it and stay unchanged. With another deallocator the bytes are copied instead.
CFStringRef CFStringCreateWithBytesNoCopy(CFAllocatorRef alloc, const UInt8* bytes, CFIndex n, CFStringEncoding enc,
                                          Boolean external, CFAllocatorRef dealloc) {
    if (dealloc != kCFAllocatorNull) return CFStringCreateWithBytes(alloc, bytes, n, enc, external);
    if (n < 0 || (!bytes && n > 0)) misuse("CFStringCreateWithBytesNoCopy", "bad bytes");
    std::string_view s(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(n));
    if (enc != kCFStringEncodingUTF8 && enc != kCFStringEncodingASCII) return nullptr;
    if (!valid_utf8(s)) return nullptr;
    return make<String>(s);
}

CFIndex CFStringGetLength(CFStringRef s) { return utf16_length(str(s, "CFStringGetLength").text); }

CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding enc) {
    // The length is in UTF-16 units. A single unit needs at most 3 bytes in UTF-8, and a four-byte
    // character takes two units, so 4 bytes fit in the 6 allowed. The closing NUL is not included.
    return enc == kCFStringEncodingUTF8 ? length * 3 : length;
}

// NULL is an ordinary answer here, and callers then have to fall back on CFStringGetCString. A
// pointer that is returned belongs to the string and must not be used after it is released.
const char* CFStringGetCStringPtr(CFStringRef s, CFStringEncoding enc) {
    const String& x = str(s, "CFStringGetCStringPtr");
    if (enc != kCFStringEncodingUTF8 || !x.has_nul) return nullptr;
    return x.owned.c_str();
}

Boolean CFStringGetCString(CFStringRef s, char* buffer, CFIndex size, CFStringEncoding enc) {
    const String& x = str(s, "CFStringGetCString");
    if (!buffer || size <= 0) return false;
    if (enc == kCFStringEncodingASCII && std::any_of(x.text.begin(), x.text.end(), [](char c) { return c & 0x80; }))
        return false;
    if (enc != kCFStringEncodingUTF8 && enc != kCFStringEncodingASCII) return false;
    // One byte more is needed for the closing NUL: three bytes of text need a size of 4. Text that
    // does not fit is not cut short; the call fails and the buffer stays as it was.
    if (static_cast<CFIndex>(x.text.size()) + 1 > size) return false;
    std::memcpy(buffer, x.text.data(), x.text.size());
    buffer[x.text.size()] = '\0';
    return true;
}

// ---- Arrays and dictionaries

namespace mac::cf {
// Empty, because only whether a callbacks pointer is NULL is looked at. Non-NULL makes the
// collection retain its contents; with NULL the caller must keep them alive for as long as the
// collection is used.
struct ArrayCallBacks {};
struct DictionaryKeyCallBacks {};
struct DictionaryValueCallBacks {};
}  // namespace mac::cf

const CFArrayCallBacks kCFTypeArrayCallBacks{};
const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks{};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks{};

CFTypeID CFArrayGetTypeID() { return kArrayTypeID; }

CFArrayRef CFArrayCreate(CFAllocatorRef, const void** values, CFIndex n, const CFArrayCallBacks* callbacks) {
    if (n < 0 || (!values && n > 0)) misuse("CFArrayCreate", "bad values");
    std::vector<CFTypeRef> items(values, values + n);
    return make<Array>(std::move(items), callbacks != nullptr);
}

CFIndex CFArrayGetCount(CFArrayRef a) {
    return static_cast<CFIndex>(as<Array>(a, kArrayTypeID, "CFArrayGetCount").items.size());
}

// The item is borrowed from the array. An index outside 0 to count - 1 ends the process rather
// than giving NULL.
const void* CFArrayGetValueAtIndex(CFArrayRef a, CFIndex i) {
    const Array& x = as<Array>(a, kArrayTypeID, "CFArrayGetValueAtIndex");
    if (i < 0 || static_cast<std::size_t>(i) >= x.items.size()) misuse("CFArrayGetValueAtIndex", "index out of range");
    return x.items[static_cast<std::size_t>(i)];
}

CFTypeID CFDictionaryGetTypeID() { return kDictionaryTypeID; }

CFDictionaryRef CFDictionaryCreate(CFAllocatorRef, const void** keys, const void** values, CFIndex n,
                                   const CFDictionaryKeyCallBacks* key_callbacks,
                                   const CFDictionaryValueCallBacks* value_callbacks) {
    if (n < 0 || ((!keys || !values) && n > 0)) misuse("CFDictionaryCreate", "bad entries");
    std::vector<std::pair<CFTypeRef, CFTypeRef>> entries;
    for (CFIndex i = 0; i < n; ++i) {
        // A later key replaces an equal earlier one.
        auto same = std::find_if(entries.begin(), entries.end(), [&](auto& e) { return CFEqual(e.first, keys[i]); });
        // Nothing has been retained yet, as the Dictionary constructor does that for the final
        // list, so dropping an entry needs no release. The replacing entry goes to the end: keys
        // a, b, a leave b, a.
        if (same != entries.end()) entries.erase(same);
        entries.emplace_back(keys[i], values[i]);
    }
    return make<Dictionary>(std::move(entries), key_callbacks != nullptr, value_callbacks != nullptr);
}

CFIndex CFDictionaryGetCount(CFDictionaryRef d) {
    return static_cast<CFIndex>(as<Dictionary>(d, kDictionaryTypeID, "CFDictionaryGetCount").entries.size());
}

// Searches linearly with CFEqual, so a key with the same content is found even if it is another
// object. The value is borrowed, and *value is left alone when the key is absent.
Boolean CFDictionaryGetValueIfPresent(CFDictionaryRef d, const void* key, const void** value) {
    const Dictionary& x = as<Dictionary>(d, kDictionaryTypeID, "CFDictionaryGetValueIfPresent");
    if (!key) misuse("CFDictionaryGetValueIfPresent", "NULL key");
    for (auto [k, v] : x.entries) {
        if (CFEqual(k, key)) {
            if (value) *value = v;
            return true;
        }
    }
    return false;
}

// NULL means either an absent key or a stored NULL; CFDictionaryGetValueIfPresent tells the two
// apart.
const void* CFDictionaryGetValue(CFDictionaryRef d, const void* key) {
    const void* v = nullptr;
    return CFDictionaryGetValueIfPresent(d, key, &v) ? v : nullptr;
}

// ---- URLs and bundles

CFTypeID CFURLGetTypeID() { return kUrlTypeID; }

CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef, const UInt8* path, CFIndex n, Boolean is_directory) {
    if (n < 0 || (!path && n > 0)) misuse("CFURLCreateFromFileSystemRepresentation", "bad path");
    if (n == 0) return nullptr;
    std::string p(reinterpret_cast<const char*>(path), static_cast<std::size_t>(n));
    // Directory paths end in exactly the slash they need: "/tmp" becomes "/tmp/" and "/tmp/"
    // stays. back() needs a non-empty string, which the n == 0 return above ensures.
    if (is_directory && p.back() != '/') p += '/';
    return make<Url>(std::move(p));
}

CFTypeID CFBundleGetTypeID() { return kBundleTypeID; }

CFBundleRef CFBundleCreate(CFAllocatorRef, CFURLRef url) {
    const Url& u = as<Url>(url, kUrlTypeID, "CFBundleCreate");
    // The answer has two levels: an empty outer value means there is no bundle at that path and
    // gives NULL, while an empty inner value means a bundle without an info dictionary, which is
    // still created. The copied dictionary passes to the Bundle, whose destructor releases it.
    auto found = mac::sim::detail::bundle(u.path);
    if (!found) return nullptr;
    CFDictionaryRef info = nullptr;
    if (*found) info = static_cast<CFDictionaryRef>(mac::ax::copy_cf(**found));
    return make<Bundle>(u.path, info);
}

CFDictionaryRef CFBundleGetInfoDictionary(CFBundleRef bundle) {
    return as<Bundle>(bundle, kBundleTypeID, "CFBundleGetInfoDictionary").info;
}

// ---- Run loops

namespace {

const String default_mode{std::string_view("kCFRunLoopDefaultMode"), true};
const String common_modes{std::string_view("kCFRunLoopCommonModes"), true};

// Works in one direction only: a source added to the common modes also runs in the default mode,
// but one added to the default mode is not found by a run in the common modes.
bool mode_matches(std::string_view added, std::string_view running) {
    return added == running || (added == common_modes.text && running == default_mode.text);
}

// The calling thread's loop, released when the thread ends.
struct CurrentLoop {
    RunLoop* loop = nullptr;
    ~CurrentLoop() {
        if (loop) CFRelease(loop);
    }
};
thread_local CurrentLoop current_loop;

// Static initialisation runs on the process's first thread.
const std::thread::id first_thread = std::this_thread::get_id();
// Starts as the first thread and moves when another thread calls become_main_thread. The main loop
// object does not change with it; CFRunLoopGetCurrent simply starts returning it to the new
// thread.
std::atomic<std::thread::id> main_thread{first_thread};

RunLoop& main_loop() {
    // Lives as long as the process, as the main thread's loop does; not
    // counted among the objects a test makes.
    static RunLoop& loop = *std::make_unique<RunLoop>().release();
    return loop;
}

// A source of the program's own: performs its context when signalled.
class ContextSource final : public RunLoopSource {
public:
    ContextSource(CFIndex order, const CFRunLoopSourceContext& c) : RunLoopSource(order), c_(c) {
        if (c_.retain) c_.info = const_cast<void*>(c_.retain(c_.info));
    }
    ~ContextSource() override {
        if (c_.release) c_.release(c_.info);
    }

    bool pending() const override { return signalled_.load(std::memory_order_acquire) && valid(); }
    bool perform() override {
        // The signal is cleared before the callback runs, so a signal sent during the callback is
        // kept for another pass. Several signals before a pass make one call, and if two loops
        // hold the source, only the one that takes the flag performs it.
        if (!signalled_.exchange(false, std::memory_order_acq_rel) || !valid()) return false;
        c_.perform(c_.info);
        return true;
    }
    void scheduled(CFRunLoopRef rl, CFRunLoopMode mode) override {
        if (c_.schedule) c_.schedule(c_.info, rl, mode);
    }
    void cancelled(CFRunLoopRef rl, CFRunLoopMode mode) override {
        if (c_.cancel) c_.cancel(c_.info, rl, mode);
    }

    void signal() { signalled_.store(true, std::memory_order_release); }
    bool valid() const { return valid_.load(std::memory_order_acquire); }
    // Returns the earlier state, so exactly one caller sees true and carries out the removal.
    bool invalidate() { return valid_.exchange(false, std::memory_order_acq_rel); }

private:
    CFRunLoopSourceContext c_;
    std::atomic<bool> signalled_{false};
    std::atomic<bool> valid_{true};
};

RunLoop& loop(CFRunLoopRef rl, const char* call) { return const_cast<RunLoop&>(as<RunLoop>(rl, kRunLoopTypeID, call)); }

RunLoopSource& source(CFRunLoopSourceRef s, const char* call) {
    return const_cast<RunLoopSource&>(as<RunLoopSource>(s, kRunLoopSourceTypeID, call));
}

}  // namespace

const CFRunLoopMode kCFRunLoopDefaultMode = &default_mode;
const CFRunLoopMode kCFRunLoopCommonModes = &common_modes;

CFTypeID CFRunLoopGetTypeID() { return kRunLoopTypeID; }
CFTypeID CFRunLoopSourceGetTypeID() { return kRunLoopSourceTypeID; }

CFRunLoopRef CFRunLoopGetCurrent() {
    if (on_main_thread()) return &main_loop();
    // Made on first use and held by the thread's own reference, so callers borrow it and it is
    // released when the thread ends.
    if (!current_loop.loop) current_loop.loop = make<RunLoop>();
    return current_loop.loop;
}

CFRunLoopRef CFRunLoopGetMain() { return &main_loop(); }

namespace mac::cf {
bool on_main_thread() { return std::this_thread::get_id() == main_thread.load(std::memory_order_acquire); }
}  // namespace mac::cf

namespace mac::sim {
void become_main_thread() { main_thread.store(std::this_thread::get_id(), std::memory_order_release); }
}  // namespace mac::sim

// Each pair of source and mode is one entry with one reference; adding the same pair again does
// nothing. The schedule callback runs after both mutexes are dropped, so it may call back into the
// run loop.
void CFRunLoopAddSource(CFRunLoopRef rl, CFRunLoopSourceRef src, CFRunLoopMode mode) {
    RunLoop& l = loop(rl, "CFRunLoopAddSource");
    RunLoopSource& s = source(src, "CFRunLoopAddSource");
    std::string m(mode_text(mode));
    {
        std::lock_guard g(l.core->m);
        for (auto& [x, xm] : l.core->sources)
            if (x == src && xm == m) return;
        CFRetain(src);
        l.core->sources.emplace_back(src, m);
    }
    {
        std::lock_guard g(s.signals->m);
        s.signals->loops.push_back(l.core);
    }
    s.scheduled(rl, mode);
    // A source signalled before it was in any loop had nobody to wake. Testing after the core is
    // linked catches that case and also a signal sent meanwhile.
    if (s.pending()) l.core->wake();
}

void CFRunLoopRemoveSource(CFRunLoopRef rl, CFRunLoopSourceRef src, CFRunLoopMode mode) {
    RunLoop& l = loop(rl, "CFRunLoopRemoveSource");
    RunLoopSource& s = source(src, "CFRunLoopRemoveSource");
    std::string m(mode_text(mode));
    bool removed = false, still_in = false;
    {
        std::lock_guard g(l.core->m);
        auto& v = l.core->sources;
        auto it = std::find_if(v.begin(), v.end(), [&](auto& e) { return e.first == src && e.second == m; });
        if (it != v.end()) {
            v.erase(it);
            removed = true;
        }
        still_in = std::any_of(v.begin(), v.end(), [&](auto& e) { return e.first == src; });
    }
    if (!removed) return;
    // The source may still be in this loop under another mode, and then it must keep its link for
    // wakes. Once the last mode is gone, every link to this core goes, along with those to dead
    // loops.
    if (!still_in) {
        std::lock_guard g(s.signals->m);
        std::erase_if(s.signals->loops, [&](auto& w) {
            auto c = w.lock();
            return !c || c == l.core;
        });
    }
    s.cancelled(rl, mode);
    // Gives back the reference the list entry held. It comes last because it may destroy the
    // source, which the cancel callback above still needs.
    CFRelease(src);
}

Boolean CFRunLoopContainsSource(CFRunLoopRef rl, CFRunLoopSourceRef src, CFRunLoopMode mode) {
    RunLoop& l = loop(rl, "CFRunLoopContainsSource");
    std::string_view m = mode_text(mode);
    std::lock_guard g(l.core->m);
    return std::any_of(l.core->sources.begin(), l.core->sources.end(),
                       [&](auto& e) { return e.first == src && mode_matches(e.second, m); });
}

// Each pass collects the pending sources under the lock, performs them without it, then sleeps
// until a wake, a stop or the deadline. A time of 0 still makes one full pass before timing out.
// With no source in the mode it returns at once instead of waiting.
CFRunLoopRunResult CFRunLoopRunInMode(CFRunLoopMode mode, CFTimeInterval seconds, Boolean return_after_source_handled) {
    RunLoop& l = loop(CFRunLoopGetCurrent(), "CFRunLoopRunInMode");
    LoopCore& core = *l.core;
    const std::string_view m = mode_text(mode);
    // NaN counts as 0, and longer waits are cut to 1e9 seconds so that huge values never reach the
    // cast to the clock's duration.
    const auto deadline = mac::clock::after(std::chrono::duration_cast<mac::clock::Duration>(
        std::chrono::duration<double>(std::isnan(seconds) ? 0.0 : std::fmin(seconds, 1e9))));
    for (;;) {
        std::vector<CFRunLoopSourceRef> ready;
        {
            std::lock_guard g(core.m);
            bool any = false;
            for (auto& [s, sm] : core.sources) {
                if (!mode_matches(sm, m)) continue;
                any = true;
                // A source added under both the default and the common modes matches twice but
                // must be performed once per pass. The reference taken below keeps it alive if an
                // earlier callback in the pass removes it.
                if (std::find(ready.begin(), ready.end(), s) == ready.end() && source(s, "run").pending()) {
                    CFRetain(s);
                    ready.push_back(s);
                }
            }
            if (!any) return kCFRunLoopRunFinished;
            if (core.stop) {
                // The request is used up by the run that answers it. A stop made before the run
                // started is still set and ends that run before its sources are performed.
                core.stop = false;
                for (auto s : ready) CFRelease(s);
                return kCFRunLoopRunStopped;
            }
            // Cleared under the same lock as the scan. A wake that comes later, even while
            // callbacks run, sets it again, and the wait below then returns at once for a new
            // pass.
            core.woken = false;
        }
        // Lower orders go first, and the stable sort keeps equal ones as they were added: orders
        // 5, 0, 0 run as the two zeros in turn, then 5.
        std::stable_sort(ready.begin(), ready.end(), [](CFRunLoopSourceRef a, CFRunLoopSourceRef b) {
            return a->order < b->order;
        });
        bool handled = false;
        for (auto s : ready) {
            // perform() must stand on the left: with handled first, the short circuit would skip
            // the remaining sources once one had been handled.
            handled = source(s, "run").perform() || handled;
            CFRelease(s);
        }
        if (handled && return_after_source_handled) return kCFRunLoopRunHandledSource;
        std::unique_lock lk(core.m);
        if (!core.cv.wait_until(lk, deadline, [&] { return core.woken || core.stop; })) return kCFRunLoopRunTimedOut;
    }
}

void CFRunLoopStop(CFRunLoopRef rl) {
    RunLoop& l = loop(rl, "CFRunLoopStop");
    {
        std::lock_guard g(l.core->m);
        l.core->stop = true;
    }
    // The wait tests stop as well as woken, so notifying is enough and woken need not be set.
    l.core->cv.notify_all();
}

void CFRunLoopWakeUp(CFRunLoopRef rl) { loop(rl, "CFRunLoopWakeUp").core->wake(); }

// The long wait is cut to 1e9 seconds, so a time-out is possible in principle and simply starts
// another run. Only a stop or a mode without sources ends the loop.
void CFRunLoopRun() {
    for (;;) {
        auto r = CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1e10, false);
        if (r == kCFRunLoopRunStopped || r == kCFRunLoopRunFinished) return;
    }
}

// Only version 0 contexts with a perform callback are accepted; the other callbacks may be NULL
// and are tested before each use.
CFRunLoopSourceRef CFRunLoopSourceCreate(CFAllocatorRef, CFIndex order, CFRunLoopSourceContext* context) {
    if (!context || context->version != 0 || !context->perform) return nullptr;
    return make<ContextSource>(order, *context);
}

namespace {
ContextSource* context_source(CFRunLoopSourceRef src, const char* call) {
    return dynamic_cast<ContextSource*>(&source(src, call));
}
}  // namespace

// Only marks the source. A loop asleep in its wait does not notice until something wakes it, so
// the caller follows this with CFRunLoopWakeUp. Sources of other kinds ignore the call.
void CFRunLoopSourceSignal(CFRunLoopSourceRef src) {
    if (auto* s = context_source(src, "CFRunLoopSourceSignal")) s->signal();
}

// Takes the source out of each loop and mode it is in and reports each removal through cancelled.
// A second call on a program's own source returns early, so its cancel callbacks are not repeated.
// The links are copied first, so that each loop's mutex is taken without the source's.
void CFRunLoopSourceInvalidate(CFRunLoopSourceRef src) {
    RunLoopSource& s = source(src, "CFRunLoopSourceInvalidate");
    auto* cs = dynamic_cast<ContextSource*>(&s);
    if (cs && !cs->invalidate()) return;
    std::vector<std::shared_ptr<LoopCore>> loops;
    {
        std::lock_guard g(s.signals->m);
        for (auto& w : s.signals->loops)
            if (auto c = w.lock()) loops.push_back(std::move(c));
        s.signals->loops.clear();
    }
    // Kept alive until the cancellations are told.
    CFRetain(src);
    for (auto& core : loops) {
        std::vector<std::pair<CFRunLoopSourceRef, std::string>> gone;
        RunLoop* rl = nullptr;
        {
            std::lock_guard g(core->m);
            // The loop may be in its destructor on another thread, waiting for this mutex.
            // try_retain then fails and the cancellations for that loop are left out; otherwise
            // the reference keeps the loop alive through the callbacks.
            rl = core->loop && try_retain(core->loop) ? core->loop : nullptr;
            auto& v = core->sources;
            for (auto it = v.begin(); it != v.end();)
                if (it->first == src) {
                    gone.push_back(std::move(*it));
                    it = v.erase(it);
                } else {
                    ++it;
                }
        }
        for (auto& [x, mode] : gone) {
            if (rl) s.cancelled(rl, key_string(mode));
            // Each erased entry carried the reference taken when it was added, so it is released
            // once per mode.
            CFRelease(x);
        }
        if (rl) CFRelease(rl);
    }
    CFRelease(src);
}

// Only the program's own sources can be invalid here; other kinds always report true.
Boolean CFRunLoopSourceIsValid(CFRunLoopSourceRef src) {
    auto* s = context_source(src, "CFRunLoopSourceIsValid");
    return !s || s->valid();
}

// ---- Time

const CFTimeInterval kCFAbsoluteTimeIntervalSince1970 = 978307200.0;

CFAbsoluteTime CFAbsoluteTimeGetCurrent() {
    auto since = std::chrono::duration<double>(mac::clock::wall().time_since_epoch()).count();
    // Moves the wall clock's count to Core Foundation's later zero point: 978307260 s on the clock
    // gives 60.0.
    return since - kCFAbsoluteTimeIntervalSince1970;
}

// ---- Counts for tests

namespace mac::sim {

// The tallies are read one after another, not as one snapshot, so the figures agree with each
// other only while no other thread makes or releases objects.
CfCounts cf_counts() {
    CfCounts c;
    c.made = cf::made_count.load();
    c.freed = cf::freed_count.load();
    c.live = c.made - c.freed;
    c.retains = cf::retain_count.load();
    c.releases = cf::release_count.load();
    return c;
}

// A type past the table gives 0 instead of reading outside it.
long cf_live(CFTypeID type) { return type < cf::kTypeIDEnd ? cf::live_by_type[type].load() : 0; }

}  // namespace mac::sim
