#pragma once
// The sanitizer builds keep a module mapped after its last close (see
// platform/Module.cpp), so a test that looks for an unloaded module finds it
// there; everywhere else the last close unmaps it.
namespace lumo::test {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kModulesStayMapped = true;
#else
inline constexpr bool kModulesStayMapped = false;
#endif

}  // namespace lumo::test
