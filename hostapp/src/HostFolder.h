// Where velnor-host finds the package tree it runs (plugins/ with the
// plugin, plugins/VelnorMusic/ with the engine and the companion).
#pragma once

#include <string>

namespace headless {

// The host folder: $VELNOR_BASE_DIR when it is set; else "." when the
// current directory holds plugins/ (a build's stage, a copied tree); else
// the folder of the velnor-host program itself, links resolved (an
// installed package, whose /usr/bin/velnor-host links into its tree), when
// that holds plugins/; else ".".
std::string FindHostFolder();

}  // namespace headless
