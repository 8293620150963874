#pragma once
// Scratch folders and a private registry file for the layer tests.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/Registry.h"
#include "tests/common/FilterHarness.h"

namespace lumo::test {

// Points the registry at a new empty file.
inline std::filesystem::path UsePrivateRegistry(const std::string& name) {
    std::filesystem::path file = ScratchDir(name) / "registry";
    setenv("LUMO_REGISTRY_FILE", file.c_str(), 1);
    lumo::ReloadRegistry();
    return file;
}

}  // namespace lumo::test
