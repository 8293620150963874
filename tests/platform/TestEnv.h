#pragma once
// Scratch folders and a private registry file for the layer tests.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/Registry.h"

namespace lumo::test {

// A fresh folder under LUMO_TEST_TMP (or the system's temp folder).
inline std::filesystem::path ScratchDir(const std::string& name) {
    const char* base = std::getenv("LUMO_TEST_TMP");
    std::filesystem::path dir = base && *base ? base : std::filesystem::temp_directory_path().string();
    dir /= "platform-" + name + "-" + std::to_string(getpid());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// Points the registry at a new empty file.
inline std::filesystem::path UsePrivateRegistry(const std::string& name) {
    std::filesystem::path file = ScratchDir(name) / "registry";
    setenv("LUMO_REGISTRY_FILE", file.c_str(), 1);
    lumo::ReloadRegistry();
    return file;
}

}  // namespace lumo::test
