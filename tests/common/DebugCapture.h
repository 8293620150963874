/*
 * Installs a debug output hook that appends all output to a string while the object lives, and
 * restores the previous hook when it is destroyed.
 */
#pragma once
// Captures the debug output while it lives.
#include <string>

#include "platform/DebugOutput.h"

namespace lumo::test {

class DebugCapture {
public:
    DebugCapture() {
        previous_ = lumo::SetDebugOutputHook([this](std::string_view s) { text_ += s; });
    }
    ~DebugCapture() { lumo::SetDebugOutputHook(std::move(previous_)); }
    // The installed hook points at this object, so copies are not allowed.
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;
    const std::string& text() const { return text_; }
    // Searches all captured text for a substring, so part of a line also matches.
    bool Has(const std::string& line) const { return text_.find(line) != std::string::npos; }

private:
    std::string text_;
    lumo::DebugOutputHook previous_;
};

}  // namespace lumo::test
