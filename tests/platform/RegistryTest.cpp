/*
 * Tests a file-backed registry through the Win32 registry calls. Values written through them come
 * back after ReloadRegistry rereads the file, and keys and value names match without regard to
 * case. Missing keys, deleting a key that has children and unknown handles fail with the expected
 * codes. Damaged file lines are dropped while good ones still load. Each test first calls
 * UsePrivateRegistry so it works on a file of its own.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "TestEnv.h"
#include "platform/Registry.h"

namespace {

std::u16string ReadString(HKEY k, LPCWSTR name) {
    // The first query passes a null buffer, so it only reports the type and the byte size.
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(k, name, nullptr, &type, nullptr, &size) != LONG(ERROR_SUCCESS) || type != REG_SZ)
        return u"<none>";
    // The size is in bytes and a UTF-16 unit is two, so "Both" stored with its NUL reports 10
    // bytes and gives 5 units; the loop below then pops the NUL.
    std::u16string v(size / 2, u'\0');
    if (RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(v.data()), &size) != LONG(ERROR_SUCCESS))
        return u"<fail>";
    while (!v.empty() && v.back() == 0) v.pop_back();
    return v;
}

LONG SetString(HKEY k, LPCWSTR name, const std::u16string& v) {
    // The byte count includes the terminating NUL, e.g. "Both" is (4 + 1) * 2 = 10.
    return RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()), DWORD((v.size() + 1) * 2));
}

TEST(Registry, ValuesSurviveAReloadFromTheFile) {
    auto file = lumo::test::UsePrivateRegistry("roundtrip");
    EXPECT_EQ(lumo::RegistryFilePath(), file.string());
    HKEY k = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{ABC}\\InprocServer32", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &k, &disposition),
              LONG(ERROR_SUCCESS));
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    // The default value holds quotes, a backslash, a newline and a non-ASCII character, so the
    // file's escaping must round-trip each of them.
    const std::u16string path = u"/opt/lumo/Codecs/\"odd\" name\\x\n.so \u4E2D";
    ASSERT_EQ(SetString(k, nullptr, path), LONG(ERROR_SUCCESS));
    ASSERT_EQ(SetString(k, u"ThreadingModel", u"Both"), LONG(ERROR_SUCCESS));
    DWORD merit = 0x200000;
    ASSERT_EQ(RegSetValueExW(k, u"Merit", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&merit), 4), LONG(ERROR_SUCCESS));
    const BYTE blob[] = {0, 1, 2, 0xFF};
    ASSERT_EQ(RegSetValueExW(k, u"Blob", 0, REG_BINARY, blob, 4), LONG(ERROR_SUCCESS));
    RegCloseKey(k);
    EXPECT_TRUE(std::filesystem::exists(file));

    lumo::ReloadRegistry();
    // The path and value names are lowercased here to check that lookups after the reload ignore
    // case.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"clsid\\{abc}\\inprocserver32", 0, KEY_READ, &k), LONG(ERROR_SUCCESS));
    EXPECT_EQ(ReadString(k, nullptr), path);
    // A null name and an empty name both address the default value.
    EXPECT_EQ(ReadString(k, u""), path);
    EXPECT_EQ(ReadString(k, u"threadingmodel"), u"Both");
    DWORD type = 0, value = 0, size = 4;
    ASSERT_EQ(RegQueryValueExW(k, u"Merit", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size),
              LONG(ERROR_SUCCESS));
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(value, 0x200000u);
    BYTE small[2];
    size = 2;
    // A buffer that is too small gives ERROR_MORE_DATA and sets size to the 4 bytes needed, which
    // the next read reuses.
    EXPECT_EQ(RegQueryValueExW(k, u"Blob", nullptr, &type, small, &size), LONG(ERROR_MORE_DATA));
    EXPECT_EQ(size, 4u);
    BYTE got[4];
    ASSERT_EQ(RegQueryValueExW(k, u"Blob", nullptr, &type, got, &size), LONG(ERROR_SUCCESS));
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(std::vector<BYTE>(got, got + 4), std::vector<BYTE>(blob, blob + 4));
    EXPECT_EQ(RegQueryValueExW(k, u"Missing", nullptr, &type, nullptr, &size), LONG(ERROR_FILE_NOT_FOUND));
    RegCloseKey(k);

    // No temporary file is left beside the registry.
    int files = 0;
    // Only the registry file should remain in its folder; a leftover temporary file would make the
    // count 2.
    for (auto& e : std::filesystem::directory_iterator(file.parent_path())) (void)e, ++files;
    EXPECT_EQ(files, 1);
}

TEST(Registry, MissingKeysAndDeletion) {
    lumo::test::UsePrivateRegistry("delete");
    HKEY k = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{none}", 0, KEY_READ, &k), LONG(ERROR_FILE_NOT_FOUND));
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\A\\B", 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr),
              LONG(ERROR_SUCCESS));
    RegCloseKey(k);
    // Deleting a key that still has a subkey is refused. RegDeleteTreeW removes the key with its
    // children and leaves Software in place.
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\A"), LONG(ERROR_ACCESS_DENIED));
    EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\A"), LONG(ERROR_SUCCESS));
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\A\\B", 0, KEY_READ, &k), LONG(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software", 0, KEY_READ, &k), LONG(ERROR_SUCCESS));
    RegCloseKey(k);
    EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(uintptr_t(12345))), LONG(ERROR_INVALID_HANDLE));
}

TEST(Registry, DamagedFileLinesAreSkipped) {
    auto file = lumo::test::UsePrivateRegistry("damaged");
    {
        std::ofstream out(file);
        // Only "a" is well formed. The bad dword, the bad hex digit, the unterminated name and the
        // unclosed section are dropped without losing key K.
        out << "garbage\n[HKEY_CLASSES_ROOT\\K]\n\"a\"=sz:\"ok\"\n\"b\"=dword:zz\n\"c\"=hex(3):0g\n\"d=sz:\"x\n["
               "broken\n";
    }
    lumo::ReloadRegistry();
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"K", 0, KEY_READ, &k), LONG(ERROR_SUCCESS));
    EXPECT_EQ(ReadString(k, u"a"), u"ok");
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(k, u"b", nullptr, nullptr, nullptr, &size), LONG(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(RegQueryValueExW(k, u"c", nullptr, nullptr, nullptr, &size), LONG(ERROR_FILE_NOT_FOUND));
    RegCloseKey(k);
}

}  // namespace
