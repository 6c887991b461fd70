// Fake I/O Kit registry and Core Foundation objects behind the stand-in
// headers in tests/macos/include. Tests build a registry of nodes (class,
// properties, parent in the service plane), run the discovery against it and
// then check that every reference handed out was released exactly once.
#pragma once

#include <IOKit/IOKitLib.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace fakeiokit {

// Adds a registry node; `parent` is a node id or -1 for none. Returns its id.
int add_node(const std::string &cls, int parent = -1);
void set_string(int node, const std::string &key, const std::string &value);
void set_number(int node, const std::string &key, int64_t value);
// A property that is neither a string nor a number (raw data).
void set_data(int node, const std::string &key);
// The parent look-up of this node fails (as for an entry that went away).
void fail_parent_lookup(int node);

// A serial service as the serial drivers publish it: class IOSerialBSDClient,
// its stream type and its callout path.
int add_serial_port(const std::string &callout_path, int parent = -1,
                    const std::string &type = "IORS232SerialStream");
// A USB device node with its ids, of the newer or the older class.
int add_usb_device(uint16_t vid, uint16_t pid, int parent = -1,
                   const std::string &cls = "IOUSBHostDevice");

struct Switches {
    bool fail_matching = false;    // IOServiceMatching returns no dictionary
    bool fail_search = false;      // IOServiceGetMatchingServices refuses
    bool fail_copy_class = false;  // IOObjectCopyClass returns nothing
    int fail_cstring_call = 0;     // the n-th CFStringGetCString (1-based) fails
};
Switches &switches();

// What the last search asked for.
struct Search {
    bool done = false;
    mach_port_t main_port = 1;
    std::string provider_class;
    std::map<std::string, std::string> values;
};
const Search &last_search();

// References of created or copied objects (strings, numbers, dictionaries,
// registry entries, iterators) still held.
int live_cf_refs();
int live_io_refs();
// Releases of an object that had no reference left, or of no object at all,
// and other misuse (wrong plane, wrong encoding, unknown handle).
int misuse_count();
std::vector<std::string> misuse_log();
int cstring_calls();

// Empties the registry and frees every object.
void reset();

}  // namespace fakeiokit
