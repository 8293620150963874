#pragma once
// Where converted files go when the user chose no folder.
#include <QString>

namespace lumo {

// The user's Videos folder with a trailing "/", made when missing; empty
// when it cannot be made.
QString DefaultOutputFolder();

}  // namespace lumo
