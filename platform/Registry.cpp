/*
 * Keeps a per-user registry in memory and mirrors it to a text file, answering the Win32 registry
 * calls declared in Registry.h. The first call that touches the store loads the file once; every
 * change then rewrites the whole file through Save. Keys live in one map under their lower-case
 * full path, such as "hkey_classes_root\clsid\{...}". Open handles are numbers from a counter,
 * mapped to that path, so a handle names a path rather than a key object and fails once its key is
 * deleted. One mutex guards the whole Store, and each public call holds it throughout.
 */
#include "platform/Registry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/ByteOrder.h"
#include "platform/DebugOutput.h"

namespace {

// One named value. data holds the raw bytes as passed to RegSetValueExW; an empty name is the
// key's default value.
struct Value {
    std::u16string name;
    DWORD type = REG_NONE;
    std::vector<uint8_t> data;
};

struct Key {
    std::string path;  // as first written, for the file
    std::vector<Value> values;
};

// The single process-wide store. handles and handlePaths always gain and lose an entry together.
// Handle numbers start at 0x1000 and are never reused, and the fixed root handles never appear in
// either map.
struct Store {
    std::mutex mutex;
    bool loaded = false;
    std::string file;
    std::map<std::string, Key> keys;               // by lower-case path
    std::map<uintptr_t, std::string> handles;      // open keys: lower-case path
    std::map<uintptr_t, std::string> handlePaths;  // open keys: written path
    uintptr_t nextHandle = 0x1000;
};

Store& S() {
    static Store s;
    return s;
}

// Folds ASCII letters only; other UTF-8 bytes pass through unchanged, so paths that differ in
// non-ASCII case stay distinct keys.
std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

std::u16string LowerW(std::u16string s) {
    for (char16_t& c : s)
        if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
    return s;
}

const char* RootName(HKEY root) {
    if (root == HKEY_CLASSES_ROOT) return "HKEY_CLASSES_ROOT";
    if (root == HKEY_CURRENT_USER) return "HKEY_CURRENT_USER";
    if (root == HKEY_LOCAL_MACHINE) return "HKEY_LOCAL_MACHINE";
    return nullptr;
}

// The file is chosen in this order: LUMO_REGISTRY_FILE, then $XDG_CONFIG_HOME, then $HOME/.config,
// then /tmp, skipping any variable that is unset or empty.
std::string DefaultFile() {
    if (const char* f = std::getenv("LUMO_REGISTRY_FILE"); f && *f) return f;
    std::string base;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) base = x;
    else if (const char* h = std::getenv("HOME"); h && *h) base = std::string(h) + "/.config";
    else base = "/tmp";
    return base + "/JRFCreator/registry";
}

// Escapes exactly what Unquote undoes: a backslash, a double quote and a newline, which would
// otherwise split the line-based file. Other characters are written as they are.
std::string Escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

// Reads a quoted string at s[pos] ('"'); pos ends after the closing quote.
bool Unquote(const std::string& s, size_t& pos, std::string& out) {
    if (pos >= s.size() || s[pos] != '"') return false;
    ++pos;
    out.clear();
    while (pos < s.size()) {
        char c = s[pos++];
        if (c == '"') return true;
        // Any escaped character other than 'n' stands for itself, so "\\" gives one backslash and
        // "\"" gives a quote.
        if (c == '\\' && pos < s.size()) {
            char e = s[pos++];
            out += e == 'n' ? '\n' : e;
        } else {
            out += c;
        }
    }
    return false;
}

// Writes two lower-case digits per byte: {0xAB, 0x01} gives "ab01".
std::string Hex(const std::vector<uint8_t>& d) {
    static const char* h = "0123456789abcdef";
    std::string s;
    for (uint8_t b : d) {
        s += h[b >> 4];
        s += h[b & 15];
    }
    return s;
}

// An odd-length text fails at once. Each pair must be read whole by strtol, so a pair such as "g1"
// fails and the value is dropped.
bool Unhex(const std::string& s, std::vector<uint8_t>& out) {
    if (s.size() % 2) return false;
    out.clear();
    for (size_t i = 0; i < s.size(); i += 2) {
        char* end = nullptr;
        std::string byte = s.substr(i, 2);
        long v = std::strtol(byte.c_str(), &end, 16);
        if (end != byte.c_str() + 2) return false;
        out.push_back(uint8_t(v));
    }
    return true;
}

// Decides whether a value can be written as sz:"...": a REG_SZ of whole UTF-16 units with exactly
// one zero unit at the end. "ab" as 61 00 62 00 00 00 passes. Data with an inner zero unit or no
// terminator is saved as hex instead, so its bytes load back unchanged.
bool IsPlainString(const Value& v) {
    if (v.type != REG_SZ || v.data.size() < 2 || v.data.size() % 2) return false;
    if (v.data[v.data.size() - 1] != 0 || v.data[v.data.size() - 2] != 0) return false;
    for (size_t i = 0; i + 2 < v.data.size(); i += 2)
        if (v.data[i] == 0 && v.data[i + 1] == 0) return false;
    return true;
}

std::u16string BytesToU16(const std::vector<uint8_t>& d) {
    std::u16string s;
    // Little-endian units; a trailing odd byte is ignored, and trailing zero units are dropped so
    // that U16ToBytes adds exactly one back.
    for (size_t i = 0; i + 1 < d.size(); i += 2) s += char16_t(d[i] | d[i + 1] << 8);
    while (!s.empty() && s.back() == 0) s.pop_back();
    return s;
}

std::vector<uint8_t> U16ToBytes(const std::u16string& s) {
    std::vector<uint8_t> d;
    for (char16_t c : s) {
        d.push_back(uint8_t(c));
        d.push_back(uint8_t(c >> 8));
    }
    d.push_back(0);
    d.push_back(0);
    return d;
}

// loaded is set before the file is read, so a missing or unreadable file gives an empty store that
// is not read again until ReloadRegistry. Lines that do not parse are skipped and disappear at the
// next Save.
void Load(Store& s) {
    if (s.loaded) return;
    s.loaded = true;
    s.file = DefaultFile();
    s.keys.clear();
    std::ifstream in(s.file);
    if (!in) return;
    std::string line;
    Key* current = nullptr;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            // A malformed header clears current, so the value lines under it are skipped rather
            // than added to the previous key.
            if (line.back() != ']' || line.size() < 3) {
                current = nullptr;
                continue;
            }
            std::string path = line.substr(1, line.size() - 2);
            // A header that repeats a path in another case reaches the same key: the later
            // spelling replaces path and its values are appended.
            current = &s.keys[Lower(path)];
            current->path = path;
            continue;
        }
        // Value lines before the first valid header belong to no key and are dropped.
        if (!current) continue;
        Value v;
        size_t pos = 0;
        if (line[0] == '@') {
            pos = 1;
        } else {
            std::string name;
            if (!Unquote(line, pos, name)) continue;
            v.name = lumo::Utf8ToUtf16(name);
        }
        if (pos >= line.size() || line[pos] != '=') continue;
        ++pos;
        std::string rest = line.substr(pos);
        if (rest.rfind("sz:", 0) == 0) {
            size_t p = 3;
            std::string text;
            if (!Unquote(rest, p, text)) continue;
            v.type = REG_SZ;
            v.data = U16ToBytes(lumo::Utf8ToUtf16(text));
        } else if (rest.rfind("dword:", 0) == 0) {
            char* end = nullptr;
            // The eight hex digits that Save writes; fewer digits also parse, but a line with no
            // digit after "dword:" is skipped.
            unsigned long d = std::strtoul(rest.c_str() + 6, &end, 16);
            if (end == rest.c_str() + 6) continue;
            v.type = REG_DWORD;
            v.data.resize(4);
            lumo::PutLE32(v.data.data(), uint32_t(d));
        } else if (rest.rfind("hex(", 0) == 0) {
            size_t close = rest.find("):");
            if (close == std::string::npos) continue;
            // The type is the decimal number between "hex(" and "):", as Save writes it for any
            // value that is neither a plain string nor a four-byte REG_DWORD.
            v.type = DWORD(std::strtoul(rest.c_str() + 4, nullptr, 10));
            if (!Unhex(rest.substr(close + 2), v.data)) continue;
        } else {
            continue;
        }
        // A repeated value name is appended as a second entry; FindValue always returns the first
        // one.
        current->values.push_back(std::move(v));
    }
}

// Writes the store to a temporary file next to the target and renames it over.
LONG Save(Store& s) {
    // Creates each directory on the way to the file. The loop starts at 1 so that "/" itself is
    // never a prefix: "/h/u/.config/JRFCreator" makes "/h", "/h/u" and so on. Results are ignored,
    // so folders that already exist are fine.
    std::string dir = s.file.substr(0, s.file.rfind('/') == std::string::npos ? 0 : s.file.rfind('/'));
    if (!dir.empty()) {
        for (size_t p = 1; p <= dir.size(); ++p) {
            if (p == dir.size() || dir[p] == '/') mkdir(dir.substr(0, p).c_str(), 0700);
        }
    }
    std::ostringstream out;
    out << "# per-user registry\n";
    // Keys come out in the map's lower-case order, but each is written under the spelling it was
    // first given.
    for (const auto& [lower, key] : s.keys) {
        out << '[' << key.path << "]\n";
        for (const Value& v : key.values) {
            if (v.name.empty()) out << '@';
            else out << '"' << Escape(lumo::Utf16ToUtf8(v.name)) << '"';
            out << '=';
            if (IsPlainString(v)) {
                out << "sz:\"" << Escape(lumo::Utf16ToUtf8(BytesToU16(v.data))) << "\"\n";
            } else if (v.type == REG_DWORD && v.data.size() == 4) {
                char buf[16];
                std::snprintf(buf, sizeof buf, "%08x", lumo::GetLE32(v.data.data()));
                out << "dword:" << buf << '\n';
            } else {
                out << "hex(" << v.type << "):" << Hex(v.data) << '\n';
            }
        }
    }
    // The process id in the temporary name keeps two processes from writing the same temporary
    // file.
    std::string tmp = s.file + ".tmp." + std::to_string(getpid());
    std::string text = out.str();
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return LONG(ERROR_ACCESS_DENIED);
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // The data is flushed and synced before the rename, so the file is only ever replaced by
    // complete contents. Each step runs even after an earlier one failed, so the file is always
    // closed.
    ok = std::fflush(f) == 0 && ok;
    ok = fsync(fileno(f)) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    // On failure the old file stays and the temporary one is removed, while the change already
    // made in memory is kept.
    if (!ok || std::rename(tmp.c_str(), s.file.c_str()) != 0) {
        std::remove(tmp.c_str());
        return LONG(ERROR_WRITE_FAULT);
    }
    return LONG(ERROR_SUCCESS);
}

// Accepts '/' as a separator and drops empty parts: "/Software//Foo/" becomes "Software\Foo". A
// null subKey is the same as an empty one.
std::string NormalizeSub(LPCWSTR subKey) {
    std::string sub = subKey ? lumo::Utf16ToUtf8(subKey) : std::string();
    std::string out;
    for (char c : sub) {
        if (c == '/') c = '\\';
        if (c == '\\' && (out.empty() || out.back() == '\\')) continue;
        out += c;
    }
    while (!out.empty() && out.back() == '\\') out.pop_back();
    return out;
}

// The written path of root + subKey, or empty for a bad root handle.
std::string Resolve(Store& s, HKEY root, LPCWSTR subKey) {
    std::string base;
    if (const char* r = RootName(root)) base = r;
    else {
        auto it = s.handlePaths.find(reinterpret_cast<uintptr_t>(root));
        if (it == s.handlePaths.end()) return {};
        base = it->second;
    }
    std::string sub = NormalizeSub(subKey);
    return sub.empty() ? base : base + "\\" + sub;
}

// Every path resolved from a root name plus a subkey contains a backslash, so only the bare root
// names pass this test.
bool IsRoot(const std::string& path) { return path.find('\\') == std::string::npos; }

HKEY NewHandle(Store& s, const std::string& path) {
    uintptr_t h = s.nextHandle++;
    s.handles[h] = Lower(path);
    s.handlePaths[h] = path;
    return reinterpret_cast<HKEY>(h);
}

// Returns null for an unknown handle, and for a handle whose key was deleted after it was opened.
Key* Lookup(Store& s, HKEY key) {
    auto it = s.handles.find(reinterpret_cast<uintptr_t>(key));
    if (it == s.handles.end()) return nullptr;
    auto k = s.keys.find(it->second);
    if (k == s.keys.end()) {
        // Root keys exist without an entry; give them one on demand.
        if (!IsRoot(it->second)) return nullptr;
        Key& root = s.keys[it->second];
        root.path = s.handlePaths[reinterpret_cast<uintptr_t>(key)];
        return &root;
    }
    return &k->second;
}

Value* FindValue(Key& k, LPCWSTR name) {
    std::u16string n = LowerW(name ? std::u16string(name) : std::u16string());
    for (Value& v : k.values)
        if (LowerW(v.name) == n) return &v;
    return nullptr;
}

}  // namespace

// A root path always opens, while any deeper key must already exist. Every success makes a new
// handle, even for a key that is already open, and each must be closed.
LONG RegOpenKeyExW(HKEY root, LPCWSTR subKey, DWORD, REGSAM, HKEY* result) {
    if (!result) return LONG(ERROR_INVALID_PARAMETER);
    *result = nullptr;
    Store& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    Load(s);
    std::string path = Resolve(s, root, subKey);
    if (path.empty()) return LONG(ERROR_INVALID_HANDLE);
    if (!IsRoot(path) && !s.keys.count(Lower(path))) return LONG(ERROR_FILE_NOT_FOUND);
    *result = NewHandle(s, path);
    return LONG(ERROR_SUCCESS);
}

LONG RegCreateKeyExW(HKEY root, LPCWSTR subKey, DWORD, LPWSTR, DWORD, REGSAM, void*, HKEY* result, DWORD* disposition) {
    if (!result) return LONG(ERROR_INVALID_PARAMETER);
    *result = nullptr;
    Store& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    Load(s);
    std::string path = Resolve(s, root, subKey);
    if (path.empty()) return LONG(ERROR_INVALID_HANDLE);
    bool created = false;
    // Every key on the way exists afterwards.
    for (size_t p = path.find('\\');; p = path.find('\\', p + 1)) {
        std::string part = p == std::string::npos ? path : path.substr(0, p);
        if (!IsRoot(part) && !s.keys.count(Lower(part))) {
            s.keys[Lower(part)].path = part;
            created = true;
        }
        if (p == std::string::npos) break;
    }
    // The file is written only when a key was added. If that write fails, no handle is returned,
    // yet the new keys stay in memory.
    if (created) {
        LONG r = Save(s);
        if (r != LONG(ERROR_SUCCESS)) return r;
    }
    // REG_CREATED_NEW_KEY is reported when any key on the path was added, not only the last one.
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *result = NewHandle(s, path);
    return LONG(ERROR_SUCCESS);
}

LONG RegCloseKey(HKEY key) {
    // Root handles were never allocated, so closing them succeeds without taking the lock.
    if (RootName(key)) return LONG(ERROR_SUCCESS);
    Store& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    uintptr_t h = reinterpret_cast<uintptr_t>(key);
    if (!s.handles.erase(h)) return LONG(ERROR_INVALID_HANDLE);
    s.handlePaths.erase(h);
    return LONG(ERROR_SUCCESS);
}

LONG RegQueryValueExW(HKEY key, LPCWSTR name, DWORD*, DWORD* type, BYTE* data, DWORD* size) {
    Store& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    Load(s);
    Key* k = nullptr;
    // A root key is only looked up here, not created, so a root that holds no values yet gives
    // ERROR_FILE_NOT_FOUND.
    if (const char* r = RootName(key)) {
        auto it = s.keys.find(Lower(r));
        if (it == s.keys.end()) return LONG(ERROR_FILE_NOT_FOUND);
        k = &it->second;
    } else {
        k = Lookup(s, key);
    }
    if (!k) return LONG(ERROR_INVALID_HANDLE);
    Value* v = FindValue(*k, name);
    if (!v) return LONG(ERROR_FILE_NOT_FOUND);
    if (type) *type = v->type;
    // For a 6-byte value: null data gives *size = 6; a *size of 4 gives ERROR_MORE_DATA with *size
    // = 6; a *size of 6 or more copies the bytes and sets *size to 6.
    DWORD needed = DWORD(v->data.size());
    if (!data) {
        if (size) *size = needed;
        return LONG(ERROR_SUCCESS);
    }
    if (!size) return LONG(ERROR_INVALID_PARAMETER);
    if (*size < needed) {
        *size = needed;
        return LONG(ERROR_MORE_DATA);
    }
    std::copy(v->data.begin(), v->data.end(), data);
    *size = needed;
    return LONG(ERROR_SUCCESS);
}

LONG RegSetValueExW(HKEY key, LPCWSTR name, DWORD, DWORD type, const BYTE* data, DWORD size) {
    // Null data with size 0 stores an empty value.
    if (!data && size) return LONG(ERROR_INVALID_PARAMETER);
    Store& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    Load(s);
    Key* k = nullptr;
    if (const char* r = RootName(key)) {
        k = &s.keys[Lower(r)];
        k->path = r;
    } else {
        k = Lookup(s, key);
    }
    if (!k) return LONG(ERROR_INVALID_HANDLE);
    Value* v = FindValue(*k, name);
    if (!v) {
        k->values.push_back({});
        v = &k->values.back();
        // A new value keeps the name's case as given. An existing value keeps its first spelling,
        // because FindValue matches regardless of case.
        v->name = name ? name : u"";
    }
    v->type = type;
    v->data.assign(data, data + size);
    // Each set rewrites the whole file, and its result is what the caller gets.
    return Save(s);
}

LONG RegDeleteValueW(HKEY key, LPCWSTR name) {
    Store& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    Load(s);
    // A root handle gives ERROR_INVALID_HANDLE here, so values directly under a root cannot be
    // deleted through this call.
    Key* k = RootName(key) ? nullptr : Lookup(s, key);
    if (!k) return LONG(ERROR_INVALID_HANDLE);
    std::u16string n = LowerW(name ? std::u16string(name) : std::u16string());
    for (auto it = k->values.begin(); it != k->values.end(); ++it) {
        if (LowerW(it->name) == n) {
            k->values.erase(it);
            return Save(s);
        }
    }
    return LONG(ERROR_FILE_NOT_FOUND);
}

namespace {
LONG DeleteKey(HKEY root, LPCWSTR subKey, bool tree) {
    Store& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    Load(s);
    std::string path = Resolve(s, root, subKey);
    if (path.empty()) return LONG(ERROR_INVALID_HANDLE);
    if (IsRoot(path)) return LONG(ERROR_ACCESS_DENIED);
    std::string lower = Lower(path);
    if (!s.keys.count(lower)) return LONG(ERROR_FILE_NOT_FOUND);
    // Every descendant begins with path + "\" and these sort together in the map. Starting at
    // lower_bound therefore reaches all of them in one run. Deleting "...\clsid" removes
    // "...\clsid\{x}" but not "...\clsidx".
    std::string prefix = lower + "\\";
    auto first = s.keys.lower_bound(prefix);
    bool hasChildren = first != s.keys.end() && first->first.rfind(prefix, 0) == 0;
    if (hasChildren && !tree) return LONG(ERROR_ACCESS_DENIED);
    while (first != s.keys.end() && first->first.rfind(prefix, 0) == 0) first = s.keys.erase(first);
    s.keys.erase(lower);
    return Save(s);
}
}  // namespace

LONG RegDeleteKeyW(HKEY root, LPCWSTR subKey) { return DeleteKey(root, subKey, false); }
LONG RegDeleteTreeW(HKEY root, LPCWSTR subKey) { return DeleteKey(root, subKey, true); }

namespace lumo {

std::string RegistryFilePath() {
    Store& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    Load(s);
    return s.file;
}

// Open handles are kept and still name their paths after the next load. The file name is
// recomputed at that load, so a changed LUMO_REGISTRY_FILE takes effect.
void ReloadRegistry() {
    Store& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.loaded = false;
    s.keys.clear();
}

namespace {
// The size counts the terminating zero: u"Both" gives (4 + 1) * 2 = 10 bytes.
LONG SetString(HKEY key, LPCWSTR name, const std::u16string& value) {
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          DWORD((value.size() + 1) * sizeof(char16_t)));
}
}  // namespace

// Any nonzero LONG stops the chain and yields SELFREG_E_CLASS. inproc stays null when its creation
// fails, so only handles that were opened get closed.
HRESULT RegisterComServer(REFCLSID clsid, const std::u16string& name, const std::u16string& modulePath,
                          const std::u16string& threadingModel) {
    std::u16string key = u"CLSID\\" + Utf8ToUtf16(GuidToString(clsid));
    HKEY k = nullptr, inproc = nullptr;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr))
        return SELFREG_E_CLASS;
    LONG r = SetString(k, nullptr, name);
    if (!r) r = RegCreateKeyExW(k, u"InprocServer32", 0, nullptr, 0, KEY_WRITE, nullptr, &inproc, nullptr);
    if (!r) r = SetString(inproc, nullptr, modulePath);
    if (!r) r = SetString(inproc, u"ThreadingModel", threadingModel);
    if (inproc) RegCloseKey(inproc);
    RegCloseKey(k);
    return r ? SELFREG_E_CLASS : S_OK;
}

// Removes the class key under `folder`; a key that is not there counts as removed.
static HRESULT DeleteClassKey(const char16_t* folder, REFCLSID clsid) {
    std::u16string key = folder + Utf8ToUtf16(GuidToString(clsid));
    LONG r = RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
    // A class that was never registered is not an error, which makes unregistering repeatable.
    return r == LONG(ERROR_SUCCESS) || r == LONG(ERROR_FILE_NOT_FOUND) ? S_OK : SELFREG_E_CLASS;
}

HRESULT UnregisterComServer(REFCLSID clsid) { return DeleteClassKey(u"CLSID\\", clsid); }

HRESULT RegisterFilter(REFCLSID clsid, const std::u16string& name, DWORD merit, const std::u16string& pins) {
    std::u16string key = u"Filter\\" + Utf8ToUtf16(GuidToString(clsid));
    HKEY k = nullptr;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr))
        return SELFREG_E_CLASS;
    LONG r = SetString(k, nullptr, name);
    // The merit is stored as the DWORD's own four bytes, which Save writes as a dword: line.
    if (!r) r = RegSetValueExW(k, u"Merit", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&merit), 4);
    if (!r) r = SetString(k, u"Pins", pins);
    RegCloseKey(k);
    return r ? SELFREG_E_CLASS : S_OK;
}

HRESULT UnregisterFilter(REFCLSID clsid) { return DeleteClassKey(u"Filter\\", clsid); }

}  // namespace lumo
