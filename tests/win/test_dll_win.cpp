// libvelkorin.dll as a caller meets it: linked through its import library,
// found by name at run time, and handing on cJSON's interface unchanged. The
// program is built like any caller (the header's imports, no library
// internals) and run under Wine from the DLL's folder, where no MinGW runtime
// DLL lies: the DLL must carry its own.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include <cjson/cJSON.h>

#include "libvelkorin.h"
#include "win_check.h"

namespace {

HMODULE library() { return ::GetModuleHandleA("libvelkorin.dll"); }

// Function pointers of any type pass through void (*)(), the one type every
// function pointer may be cast to and back without a word from the compiler.
using AnyFn = void (*)();
template <typename F>
AnyFn any_fn(F f) {
    return reinterpret_cast<AnyFn>(f);
}
template <typename F>
F found_as(HMODULE h, const char *name) {
    return reinterpret_cast<F>(any_fn(::GetProcAddress(h, name)));
}

// Through the import library: cJSON's own functions, compiled against its
// header, reach the copy inside the DLL (on x86 the header's __stdcall names
// must meet the DLL's plain ones).
WIN_TEST(CJsonThroughTheImportLibrary) {
    cJSON *root = cJSON_Parse("{\"sn\": 20240601, \"model\": \"VK2410\", \"ports\": [1, 2, 3]}");
    CHECK(root != nullptr);
    if (root == nullptr) return;
    const cJSON *sn = cJSON_GetObjectItemCaseSensitive(root, "sn");
    CHECK(cJSON_IsNumber(sn));
    if (cJSON_IsNumber(sn)) CHECK_EQ(static_cast<long long>(sn->valuedouble), 20240601LL);
    const cJSON *model = cJSON_GetObjectItemCaseSensitive(root, "model");
    CHECK(cJSON_IsString(model));
    if (cJSON_IsString(model)) CHECK_STREQ(model->valuestring, "VK2410");
    CHECK_EQ(cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(root, "ports")), 3);
    // Built and printed by the DLL, freed by it as well.
    cJSON_AddItemToObject(root, "busy", cJSON_CreateFalse());
    char *text = cJSON_PrintUnformatted(root);
    CHECK(text != nullptr);
    if (text != nullptr) CHECK(std::strstr(text, "\"busy\":false") != nullptr);
    cJSON_free(text);
    cJSON_Delete(root);
    // A broken text: null, and the error points into the caller's text.
    const char *broken = "{\"sn\": }";
    CHECK(cJSON_Parse(broken) == nullptr);
    const char *err = cJSON_GetErrorPtr();
    CHECK(err != nullptr && err >= broken && err <= broken + std::strlen(broken));
}

// The DLL's cJSON is the one whose header was used to build this program.
WIN_TEST(CJsonVersionMatchesItsHeader) {
    char expected[32];
    std::snprintf(expected, sizeof expected, "%d.%d.%d", CJSON_VERSION_MAJOR, CJSON_VERSION_MINOR,
                  CJSON_VERSION_PATCH);
    CHECK_STREQ(cJSON_Version(), expected);
}

// A program that loads the DLL by path (as the desktop tool does) finds every
// export by its plain name, and the name leads to the same function the
// import library reaches; decorated names are not exported.
WIN_TEST(ExportsAreFoundByTheirPlainNames) {
    HMODULE h = library();
    CHECK(h != nullptr);
    if (h == nullptr) return;
    struct Named {
        const char *name;
        AnyFn imported;
    };
    const Named names[] = {
        {"cJSON_Parse", any_fn(&cJSON_Parse)},
        {"cJSON_Delete", any_fn(&cJSON_Delete)},
        {"cJSON_GetArraySize", any_fn(&cJSON_GetArraySize)},
        {"Device_Scan", any_fn(&Device_Scan)},
        {"Device_Open", any_fn(&Device_Open)},
        {"idebug_set_log_cb", any_fn(&idebug_set_log_cb)},
        {"kx_Convert_U64ToMSBBytes", any_fn(&kx_Convert_U64ToMSBBytes)},
    };
    for (const Named &n : names) {
        const FARPROC found = ::GetProcAddress(h, n.name);
        if (found == nullptr) std::printf("  %s is not exported\n", n.name);
        CHECK(found != nullptr);
        CHECK(any_fn(found) == n.imported);
    }
    CHECK(::GetProcAddress(h, "cJSON_Parse@4") == nullptr);
    CHECK(::GetProcAddress(h, "_cJSON_Parse@4") == nullptr);
    // Internals stay inside.
    CHECK(::GetProcAddress(h, "frame_transfer") == nullptr);
    CHECK(::GetProcAddress(h, "vk_list_add") == nullptr);
}

// A call through a name found at run time behaves as the imported one.
WIN_TEST(CallsThroughRunTimeNamesWork) {
    HMODULE h = library();
    if (h == nullptr) return;
    using ConvertFn = void (*)(uint64_t, uint8_t *);
    using ParseFn = cJSON *(CJSON_STDCALL *)(const char *);
    using SizeFn = int(CJSON_STDCALL *)(const cJSON *);
    using DeleteFn = void(CJSON_STDCALL *)(cJSON *);
    auto convert = found_as<ConvertFn>(h, "kx_Convert_U64ToMSBBytes");
    auto parse = found_as<ParseFn>(h, "cJSON_Parse");
    auto size = found_as<SizeFn>(h, "cJSON_GetArraySize");
    auto del = found_as<DeleteFn>(h, "cJSON_Delete");
    CHECK(convert != nullptr && parse != nullptr && size != nullptr && del != nullptr);
    if (convert == nullptr || parse == nullptr || size == nullptr || del == nullptr) return;
    uint8_t bytes[8] = {};
    convert(0x0102030405060708ull, bytes);
    CHECK_EQ(bytes[0], 1);
    CHECK_EQ(bytes[7], 8);
    cJSON *arr = parse("[10, 20, 30, 40]");
    CHECK(arr != nullptr);
    CHECK_EQ(size(arr), 4);
    del(arr);
}

// The DLL's own arguments checks hold across the boundary.
WIN_TEST(RefusalsCrossTheBoundary) {
    CHECK_EQ(Device_Scan(nullptr), VK_ERR_PARAM);
    int32_t sn = 0;
    CHECK_EQ(Device_Add(nullptr, &sn), VK_ERR_PARAM);
    CHECK_EQ(Device_Open(987654321), VK_ERR_NOT_FOUND);
    CHECK_EQ(NetDevice_AddWithIp("300.1.2.3", &sn), VK_ERR_PARAM);
}

}  // namespace

int main(int argc, char **argv) { return wincheck::run(argc > 1 ? argv[1] : nullptr); }
