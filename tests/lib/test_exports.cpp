// The shared object's dynamic symbol table holds exactly the functions the
// public header declares with VK_API: nothing missing, nothing extra (no
// internal helper, no C++ template instantiation leaking out).
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Compares two sets of names: functions picked out of the header text with regular expressions,
// and defined symbols read from the ELF tables of the shared object. Both files are loaded whole,
// each is turned into a set, and the last test reports the differences in both directions. The
// parser also has a test on a small sample, so a parsing mistake can be told from a real mismatch.
// A file that cannot be opened gives an empty string here, which callers have to check.
std::string slurp(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Names of the functions the header declares with VK_API.
std::set<std::string> header_exports(const std::string &text) {
    // Drop comments, then preprocessor lines (with their continuations).
    std::string s = std::regex_replace(text, std::regex(R"(/\*[\s\S]*?\*/)"), " ");
    // Each comment becomes a space, not nothing, so the words on either side of it do not run
    // together.
    s = std::regex_replace(s, std::regex(R"(//[^\n]*)"), " ");
    std::string code;
    std::istringstream in(s);
    std::string line;
    bool continued = false;
    while (std::getline(in, line)) {
        bool directive = continued || std::regex_search(line, std::regex(R"(^\s*#)"));
        // A trailing backslash makes the next line part of the directive. Directives must go
        // because the line defining VK_API would otherwise match below and yield __attribute__ as
        // a function name.
        continued = directive && !line.empty() && line.back() == '\\';
        if (!directive) code += line + "\n";
    }
    std::set<std::string> names;
    // The gap after VK_API may not contain a semicolon or parenthesis, so the captured name is the
    // one before the first parenthesis: "const char *pointer_result(int code)" gives
    // pointer_result. Newlines are allowed in the gap, which covers split declarations.
    const std::regex decl(R"(\bVK_API\b[^;(]*?\b([A-Za-z_]\w*)\s*\()");
    for (std::sregex_iterator it(code.begin(), code.end(), decl), end; it != end; ++it)
        names.insert((*it)[1]);
    return names;
}

// When error is set, reading stopped before any symbol was collected, so the empty sets say
// nothing about the library.
struct DynSyms {
    std::set<std::string> text_functions;  // defined, visible functions in .text
    std::set<std::string> other_defined;   // defined, visible data objects
    std::string error;
};

template <typename T>
bool read_at(const std::string &img, size_t off, T &out) {
    // Testing off first keeps the subtraction from wrapping, and subtracting avoids the overflow
    // that off + sizeof(T) could have. The copy below uses memcpy because the offset need not be
    // aligned for T.
    if (off > img.size() || img.size() - off < sizeof(T)) return false;
    std::memcpy(&out, img.data() + off, sizeof(T));
    return true;
}

DynSyms dynamic_symbols(const std::string &img) {
    DynSyms r;
    Elf64_Ehdr eh;
    if (!read_at(img, 0, eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
        eh.e_ident[EI_CLASS] != ELFCLASS64) {
        r.error = "not a 64-bit ELF file";
        return r;
    }
    std::vector<Elf64_Shdr> sh(eh.e_shnum);
    for (size_t i = 0; i < sh.size(); ++i) {
        // The step between entries is the size given in the ELF header, not sizeof(Elf64_Shdr).
        if (!read_at(img, eh.e_shoff + i * eh.e_shentsize, sh[i])) {
            r.error = "bad section table";
            return r;
        }
    }
    // Names in a string table end with a zero byte. An offset outside the table or the file gives
    // an empty name, and c_str() ends the last name even if the file does not.
    auto name_at = [&](const Elf64_Shdr &strtab, uint32_t off) -> std::string {
        if (off >= strtab.sh_size || strtab.sh_offset + off >= img.size()) return {};
        return std::string(img.c_str() + strtab.sh_offset + off);
    };
    // Section 0 is the reserved null section in ELF, so 0 can stand for "not found".
    size_t text = 0;
    if (eh.e_shstrndx < sh.size()) {
        for (size_t i = 0; i < sh.size(); ++i)
            if (name_at(sh[eh.e_shstrndx], sh[i].sh_name) == ".text") text = i;
    }
    if (text == 0) {
        r.error = "no .text section";
        return r;
    }
    for (const auto &s : sh) {
        // For a dynamic symbol table, sh_link is the index of the string table with its names. An
        // entry size of 0 would keep the loop below from advancing.
        if (s.sh_type != SHT_DYNSYM || s.sh_link >= sh.size() || s.sh_entsize == 0) continue;
        const Elf64_Shdr &strtab = sh[s.sh_link];
        for (size_t off = 0; off + sizeof(Elf64_Sym) <= s.sh_size; off += s.sh_entsize) {
            Elf64_Sym sym;
            if (!read_at(img, s.sh_offset + off, sym)) break;
            const int bind = ELF64_ST_BIND(sym.st_info), type = ELF64_ST_TYPE(sym.st_info);
            // Undefined entries are imports from other libraries, and symbols without default
            // visibility are not counted as exports.
            if (sym.st_shndx == SHN_UNDEF || ELF64_ST_VISIBILITY(sym.st_other) != STV_DEFAULT)
                continue;
            // Weak and unique symbols count as well, since C++ template instantiations are usually
            // emitted that way.
            if (bind != STB_GLOBAL && bind != STB_WEAK && bind != STB_GNU_UNIQUE) continue;
            std::string name = name_at(strtab, sym.st_name);
            // A function in another section, such as .init, lands in neither set and so is not
            // reported as extra.
            if ((type == STT_FUNC || type == STT_GNU_IFUNC) && sym.st_shndx == text)
                r.text_functions.insert(name);
            else if (type == STT_OBJECT || type == STT_TLS)
                r.other_defined.insert(name);
        }
    }
    return r;
}

// The public header, found from this source file's place in the tree.
std::string header_path() {
    std::string here = __FILE__;
    return here.substr(0, here.rfind('/')) + "/../../libvelkorin/include/libvelkorin.h";
}

std::string join(const std::set<std::string> &s) {
    std::string out;
    for (const auto &n : s) out += "  " + n + "\n";
    return out;
}

}  // namespace

TEST(Exports, HeaderParserFindsDeclarations) {
    // The sample holds the traps for the parser: the macro's own definition, a declaration inside
    // a comment, directives in the middle of a declaration, and a function type without VK_API.
    const std::string sample =
        "#  define VK_API __attribute__((visibility(\"default\")))\n"
        "/* VK_API void commented_out(void); */\n"
        "VK_API int simple(void);\n"
        "VK_API const char *pointer_result(int code);\n"
        "VK_API void\n  split_over_lines(int a,\n int b)\n#if defined(__GNUC__)\n"
        "  __attribute__((format(printf, 1, 2)))\n#endif\n  ;\n"
        "typedef int (*not_an_export)(int);\n";
    EXPECT_EQ(header_exports(sample),
              (std::set<std::string>{"simple", "pointer_result", "split_over_lines"}));
}

TEST(Exports, SharedObjectExportsExactlyTheHeader) {
    const std::string header = slurp(header_path());
    ASSERT_FALSE(header.empty()) << header_path();
    const std::set<std::string> declared = header_exports(header);
    // One name known to be in the header shows that parsing worked, so a parser that finds nothing
    // is not reported as a long list of extra exports.
    ASSERT_TRUE(declared.count("idebug_set_log_level")) << "header not parsed";

    const std::string img = slurp(VK_TEST_LIB_PATH);
    ASSERT_FALSE(img.empty()) << VK_TEST_LIB_PATH;
    DynSyms syms = dynamic_symbols(img);
    ASSERT_TRUE(syms.error.empty()) << syms.error;

    // Both differences are collected in full before checking, so one run lists every name that is
    // off.
    std::set<std::string> missing, extra;
    for (const auto &n : declared)
        if (!syms.text_functions.count(n)) missing.insert(n);
    for (const auto &n : syms.text_functions)
        if (!declared.count(n)) extra.insert(n);
    EXPECT_TRUE(missing.empty()) << "declared VK_API but not exported:\n" << join(missing);
    EXPECT_TRUE(extra.empty()) << "exported but not declared VK_API:\n" << join(extra);
    // No data object may be visible at all, which also catches C++ vtables and type information.
    EXPECT_TRUE(syms.other_defined.empty()) << "data exported:\n" << join(syms.other_defined);
}
