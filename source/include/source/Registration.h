// The overlay's source class, announced to the host: the last step of a
// successful load (the module's LoadPlugin). True when the host took it.
#pragma once

bool RegisterSourceClasses();
