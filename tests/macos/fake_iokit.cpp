// Fake I/O Kit registry and Core Foundation objects (see fake_iokit.h).
// Objects are never freed before reset(), so a release after the last one is
// seen and counted instead of touching freed memory.
#include "fake_iokit.h"

#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/IOKitLib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

namespace {

// Answers registry and Core Foundation calls from one shared State that the test fills with nodes
// beforehand. A search turns matching nodes into an iterator handle, the iterator hands out entry
// handles, and properties read from an entry become new Core Foundation objects. Handles and
// objects carry separate reference counts, and both kinds of record stay in State at zero
// references, so the test can afterwards read what was left held and what was misused. Node ids,
// handles and objects are void after reset(), which belongs between tests.
constexpr CFTypeID kStringType = 7;
constexpr CFTypeID kNumberType = 22;
constexpr CFTypeID kDictionaryType = 18;
constexpr CFTypeID kDataType = 20;
constexpr kern_return_t kIOReturnError = static_cast<kern_return_t>(0xe00002bc);
constexpr kern_return_t kIOReturnNoDevice = static_cast<kern_return_t>(0xe00002c0);
constexpr kern_return_t kIOReturnBadArgument = static_cast<kern_return_t>(0xe00002c2);
// Written into an out-argument on failure: using it shows up as misuse.
constexpr io_object_t kStaleHandle = 0xBAD;

}  // namespace

// Every Core Foundation object of the fake. The typed structs add no members,
// so a pointer to any of them is a pointer to this common part.
struct VkCfObject {
    CFTypeID type = 0;
    // A new object belongs to its caller, so it starts with one reference. The count stops at
    // zero, because checked() turns away a release beyond that.
    int refs = 1;
    bool constant = false;
    std::string text;
    int64_t number = 0;
    // Keys and values are kept as copied text, so a dictionary holds no reference to the objects
    // put into it.
    std::map<std::string, std::string> entries;
};
struct __CFString : VkCfObject {};
struct __CFNumber : VkCfObject {};
struct __CFDictionary : VkCfObject {};
struct __CFAllocator {};

namespace {

struct Prop {
    enum Kind { String, Number, Data } kind = String;
    std::string text;
    int64_t number = 0;
};

struct Node {
    std::string cls;
    // Index into State::nodes; a negative value means the node has no parent.
    int parent = -1;
    bool parent_fails = false;
    std::map<std::string, Prop> props;
};

struct Handle {
    // Tells the two uses apart: an iterator uses items and next, a registry entry uses node. For
    // an iterator node stays -1, so the flag has to be tested before node is used as an index.
    bool iterator = false;
    int node = -1;
    std::vector<int> items;
    size_t next = 0;
    int refs = 1;
};

struct State {
    std::vector<Node> nodes;
    std::vector<std::unique_ptr<VkCfObject>> objects;
    // Kept apart from objects so that reset() leaves them alone and live_cf_refs() does not count
    // them.
    std::map<std::string, std::unique_ptr<__CFString>> constants;
    std::map<io_object_t, Handle> handles;
    // reset() does not rewind this, so a handle kept from an earlier test is reported as unknown
    // instead of naming a new object. Counting up from 0x1000 (4096) also keeps kStaleHandle,
    // 0xBAD (2989), from being handed out.
    io_object_t next_handle = 0x1000;
    fakeiokit::Switches switches;
    fakeiokit::Search search;
    std::vector<std::string> misuse;
    int cstring_calls = 0;
};

State &st() {
    // Built on first use, so a constant string made during static initialisation of another source
    // finds it ready.
    static State s;
    return s;
}

void misuse(const std::string &what) { st().misuse.push_back(what); }

template <typename T>
T *make_object(CFTypeID type) {
    auto obj = std::make_unique<T>();
    obj->type = type;
    T *raw = obj.get();
    // State owns the object; the raw pointer stays valid until reset(), whatever its reference
    // count.
    st().objects.push_back(std::move(obj));
    return raw;
}

VkCfObject *as_object(CFTypeRef cf) {
    // The way through an untyped pointer adjusts no address, so this relies on the common part
    // lying at the very start of each typed struct.
    return const_cast<VkCfObject *>(static_cast<const VkCfObject *>(cf));
}

// A live object of the fake, or nullptr (and a misuse) for anything else.
VkCfObject *checked(CFTypeRef cf, const char *call) {
    if (cf == nullptr) {
        misuse(std::string(call) + " on a null object");
        return nullptr;
    }
    VkCfObject *obj = as_object(cf);
    // Constant strings have no counted lifetime. For the others, the count can still be read after
    // the last release because State keeps the memory.
    if (!obj->constant && obj->refs <= 0) {
        misuse(std::string(call) + " on a released object");
        return nullptr;
    }
    return obj;
}

// The pointer returned stays valid while further handles are added, since a std::map does not move
// its elements.
Handle *live_handle(io_object_t h, const char *call) {
    auto it = st().handles.find(h);
    if (it == st().handles.end() || it->second.refs <= 0) {
        misuse(std::string(call) + " on an unknown or released handle");
        return nullptr;
    }
    return &it->second;
}

io_object_t new_handle(Handle h) {
    const io_object_t id = st().next_handle++;
    st().handles.emplace(id, std::move(h));
    return id;
}

// Each call makes a handle of its own, even for a node that already has one: looking up the same
// parent twice takes two releases.
io_object_t new_entry(int node) {
    Handle h;
    h.node = node;
    return new_handle(h);
}

__CFString *make_string(const std::string &text) {
    auto *s = make_object<__CFString>(kStringType);
    s->text = text;
    return s;
}

}  // namespace

// ---------------------------------------------------------------------------
// Core Foundation

extern "C" {

const CFAllocatorRef kCFAllocatorDefault = nullptr;

CFStringRef __CFStringMakeConstantString(const char *cStr) {
    // Looked up by content, so equal literals share one object and one address.
    auto &slot = st().constants[cStr];
    if (!slot) {
        slot = std::make_unique<__CFString>();
        slot->type = kStringType;
        slot->constant = true;
        slot->text = cStr;
    }
    return slot.get();
}

CFTypeID CFGetTypeID(CFTypeRef cf) {
    VkCfObject *obj = checked(cf, "CFGetTypeID");
    return obj != nullptr ? obj->type : 0;
}

void CFRelease(CFTypeRef cf) {
    VkCfObject *obj = checked(cf, "CFRelease");
    // Releasing a constant is accepted and changes nothing. A created object goes from 1 to 0 on
    // its first release; a second one is logged by checked() and leaves it at 0.
    if (obj == nullptr || obj->constant) return;
    --obj->refs;
}

CFTypeID CFStringGetTypeID(void) { return kStringType; }
CFTypeID CFNumberGetTypeID(void) { return kNumberType; }

Boolean CFStringGetCString(CFStringRef theString, char *buffer, CFIndex bufferSize,
                           CFStringEncoding encoding) {
    // Counted before any check, so refused calls count as well. As the count is at least 1 from
    // here on, a fail_cstring_call of 0 never matches.
    ++st().cstring_calls;
    VkCfObject *obj = checked(theString, "CFStringGetCString");
    if (obj == nullptr) return false;
    if (obj->type != kStringType) {
        misuse("CFStringGetCString on a non-string");
        return false;
    }
    if (encoding != kCFStringEncodingUTF8) misuse("CFStringGetCString with another encoding");
    if (buffer == nullptr || bufferSize <= 0) return false;
    const size_t cap = static_cast<size_t>(bufferSize);
    const bool forced = st().switches.fail_cstring_call == st().cstring_calls;
    // The terminator needs room too: a text of 11 characters fits a buffer of 12 and fails with
    // 11. A forced failure takes the same path, so the caller cannot tell the two apart.
    if (forced || obj->text.size() + 1 > cap) {
        // Leave a part of the text without terminator behind, as a failed
        // conversion may: whoever uses the buffer anyway shows it.
        std::memset(buffer, 'X', cap);
        return false;
    }
    std::memcpy(buffer, obj->text.c_str(), obj->text.size() + 1);
    return true;
}

CFComparisonResult CFStringCompare(CFStringRef theString1, CFStringRef theString2,
                                   CFStringCompareFlags compareOptions) {
    VkCfObject *a = checked(theString1, "CFStringCompare");
    VkCfObject *b = checked(theString2, "CFStringCompare");
    if (compareOptions != 0) misuse("CFStringCompare with options");
    // Both operands were checked first, so two bad ones give two log entries. The answer is then
    // anything but equal, which keeps a bad object from passing as a match.
    if (a == nullptr || b == nullptr) return kCFCompareLessThan;
    const int c = a->text.compare(b->text);
    return c < 0 ? kCFCompareLessThan : (c > 0 ? kCFCompareGreaterThan : kCFCompareEqualTo);
}

Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void *valuePtr) {
    VkCfObject *obj = checked(number, "CFNumberGetValue");
    if (obj == nullptr) return false;
    if (obj->type != kNumberType) {
        misuse("CFNumberGetValue on a non-number");
        return false;
    }
    if (theType != kCFNumberIntType || valuePtr == nullptr) {
        misuse("CFNumberGetValue with an unexpected type");
        return false;
    }
    // Like the platform: the value is stored even when it does not fit, and the
    // result says whether it was exact.
    const int64_t v = obj->number;
    *static_cast<int *>(valuePtr) = static_cast<int>(static_cast<uint32_t>(v));
    // For example 4294968323 (2^32 + 1027) stores 1027 and returns false, so a caller that ignores
    // the result sees a plausible id.
    return v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max();
}

void CFDictionarySetValue(CFMutableDictionaryRef theDict, const void *key, const void *value) {
    VkCfObject *d = checked(theDict, "CFDictionarySetValue");
    VkCfObject *k = checked(key, "CFDictionarySetValue key");
    VkCfObject *v = checked(value, "CFDictionarySetValue value");
    if (d == nullptr || k == nullptr || v == nullptr) return;
    if (d->type != kDictionaryType) {
        misuse("CFDictionarySetValue on a non-dictionary");
        return;
    }
    // The text is copied and no reference is taken, so the caller still has to release its own key
    // and value. An existing key is overwritten.
    d->entries[k->text] = v->text;
}

// ---------------------------------------------------------------------------
// I/O Kit

CFMutableDictionaryRef IOServiceMatching(const char *name) {
    if (st().switches.fail_matching) return nullptr;
    // The caller owns this reference until it passes the dictionary to
    // IOServiceGetMatchingServices, which consumes it.
    auto *d = make_object<__CFDictionary>(kDictionaryType);
    d->entries["IOProviderClass"] = name != nullptr ? name : "";
    return d;
}

kern_return_t IOServiceGetMatchingServices(mach_port_t mainPort, CFDictionaryRef matching,
                                           io_iterator_t *existing) {
    VkCfObject *d = checked(matching, "IOServiceGetMatchingServices");
    if (d == nullptr) return kIOReturnBadArgument;
    auto &search = st().search;
    // Drops the record of the search before. A null or released dictionary returns earlier and
    // leaves that record standing.
    search = {};
    search.done = true;
    search.main_port = mainPort;
    search.provider_class = d->entries["IOProviderClass"];
    for (const auto &[k, v] : d->entries) {
        if (k != "IOProviderClass") search.values[k] = v;
    }
    // Done ahead of the failure exits below, so a caller that releases the dictionary after a
    // refused search is logged for misuse.
    CFRelease(matching);  // one reference is always consumed
    if (existing == nullptr) return kIOReturnBadArgument;
    if (st().switches.fail_search) {
        *existing = kStaleHandle;
        return kIOReturnError;
    }
    Handle it;
    it.iterator = true;
    const auto type = search.values.find("IOSerialBSDClientType");
    for (size_t i = 0; i < st().nodes.size(); ++i) {
        const Node &n = st().nodes[i];
        // Class names must be equal; there is no notion of a subclass, so devices of the newer and
        // the older USB class take two searches.
        if (n.cls != search.provider_class) continue;
        // IOSerialStream stands for every stream type, and a search without a type takes every
        // node of the class. With another type, a node lacking the property is left out. Other
        // search values are recorded but filter nothing.
        if (type != search.values.end() && type->second != "IOSerialStream") {
            const auto p = n.props.find("IOSerialBSDClientType");
            if (p == n.props.end() || p->second.text != type->second) continue;
        }
        it.items.push_back(static_cast<int>(i));
    }
    *existing = new_handle(std::move(it));
    // No match is still a success: the iterator is empty, yet it holds a reference to release.
    return KERN_SUCCESS;
}

io_object_t IOIteratorNext(io_iterator_t iterator) {
    Handle *h = live_handle(iterator, "IOIteratorNext");
    if (h == nullptr) return 0;
    if (!h->iterator) {
        misuse("IOIteratorNext on a registry entry");
        return 0;
    }
    // Zero is the normal end of the list and is not logged; further calls keep returning it.
    if (h->next >= h->items.size()) return 0;
    const int node = h->items[h->next++];
    // The entry has its own reference, independent of the iterator's.
    return new_entry(node);
}

kern_return_t IOObjectRelease(io_object_t object) {
    Handle *h = live_handle(object, "IOObjectRelease");
    if (h == nullptr) return kIOReturnBadArgument;
    // The record stays in the map at zero, which is how live_handle() recognises a second release.
    --h->refs;
    return KERN_SUCCESS;
}

CFStringRef IOObjectCopyClass(io_object_t object) {
    Handle *h = live_handle(object, "IOObjectCopyClass");
    if (h == nullptr || h->iterator) return nullptr;
    if (st().switches.fail_copy_class) return nullptr;
    return make_string(st().nodes[static_cast<size_t>(h->node)].cls);
}

CFTypeRef IORegistryEntryCreateCFProperty(io_registry_entry_t entry, CFStringRef key,
                                          CFAllocatorRef allocator, IOOptionBits options) {
    (void)allocator;
    Handle *h = live_handle(entry, "IORegistryEntryCreateCFProperty");
    VkCfObject *k = checked(key, "IORegistryEntryCreateCFProperty key");
    if (h == nullptr || k == nullptr || h->iterator) return nullptr;
    if (options != 0) misuse("IORegistryEntryCreateCFProperty with options");
    const Node &n = st().nodes[static_cast<size_t>(h->node)];
    const auto p = n.props.find(k->text);
    // A missing property is an ordinary answer, not misuse.
    if (p == n.props.end()) return nullptr;
    switch (p->second.kind) {
        case Prop::String:
            return make_string(p->second.text);
        case Prop::Number: {
            auto *num = make_object<__CFNumber>(kNumberType);
            num->number = p->second.number;
            return num;
        }
        case Prop::Data:
        default:
            // Only the type id matters here: it is neither the string nor the number one, so a
            // caller that checks types can turn the value down. It must be released all the same.
            return make_object<__CFDictionary>(kDataType);
    }
}

kern_return_t IORegistryEntryGetParentEntry(io_registry_entry_t entry, const io_name_t plane,
                                            io_registry_entry_t *parent) {
    Handle *h = live_handle(entry, "IORegistryEntryGetParentEntry");
    if (parent == nullptr || h == nullptr || h->iterator) return kIOReturnBadArgument;
    if (plane == nullptr || std::strcmp(plane, "IOService") != 0) {
        misuse("IORegistryEntryGetParentEntry in another plane");
        *parent = kStaleHandle;
        return kIOReturnBadArgument;
    }
    const Node &n = st().nodes[static_cast<size_t>(h->node)];
    // Tested before the parent index, so a node that has a parent can still fail, with an error
    // other than the one for having none.
    if (n.parent_fails) {
        *parent = kStaleHandle;
        return kIOReturnError;
    }
    if (n.parent < 0) {
        *parent = kStaleHandle;
        return kIOReturnNoDevice;
    }
    *parent = new_entry(n.parent);
    return KERN_SUCCESS;
}

}  // extern "C"

// ---------------------------------------------------------------------------
// Test side

namespace fakeiokit {

int add_node(const std::string &cls, int parent) {
    Node n;
    n.cls = cls;
    n.parent = parent;
    st().nodes.push_back(std::move(n));
    // The id is the node's position. Look-ups use a parent id as an index unchecked, so it must
    // come from an earlier call or be negative.
    return static_cast<int>(st().nodes.size()) - 1;
}

void set_string(int node, const std::string &key, const std::string &value) {
    Prop p;
    p.kind = Prop::String;
    p.text = value;
    // Replaces the whole property, its kind included. A wrong node id throws from at().
    st().nodes.at(static_cast<size_t>(node)).props[key] = p;
}

void set_number(int node, const std::string &key, int64_t value) {
    Prop p;
    p.kind = Prop::Number;
    p.number = value;
    st().nodes.at(static_cast<size_t>(node)).props[key] = p;
}

void set_data(int node, const std::string &key) {
    Prop p;
    p.kind = Prop::Data;
    st().nodes.at(static_cast<size_t>(node)).props[key] = p;
}

void fail_parent_lookup(int node) { st().nodes.at(static_cast<size_t>(node)).parent_fails = true; }

int add_serial_port(const std::string &callout_path, int parent, const std::string &type) {
    const int n = add_node("IOSerialBSDClient", parent);
    set_string(n, "IOSerialBSDClientType", type);
    set_string(n, "IOCalloutDevice", callout_path);
    return n;
}

int add_usb_device(uint16_t vid, uint16_t pid, int parent, const std::string &cls) {
    const int n = add_node(cls, parent);
    set_number(n, "idVendor", vid);
    set_number(n, "idProduct", pid);
    return n;
}

Switches &switches() { return st().switches; }
const Search &last_search() { return st().search; }

int live_cf_refs() {
    int n = 0;
    for (const auto &o : st().objects) n += std::max(o->refs, 0);
    return n;
}

int live_io_refs() {
    int n = 0;
    for (const auto &[id, h] : st().handles) n += std::max(h.refs, 0);
    return n;
}

int misuse_count() { return static_cast<int>(st().misuse.size()); }
std::vector<std::string> misuse_log() { return st().misuse; }
int cstring_calls() { return st().cstring_calls; }

void reset() {
    State &s = st();
    s.nodes.clear();
    // Frees the memory behind every created object, so no pointer to one may be used after this.
    s.objects.clear();
    s.handles.clear();
    s.switches = {};
    s.search = {};
    s.misuse.clear();
    s.cstring_calls = 0;
    // Constant strings live as long as the program, as on the platform.
}

}  // namespace fakeiokit
