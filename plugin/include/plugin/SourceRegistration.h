// Provided by the overlay source: announces the source class with the host.
// LoadPlugin calls it as its last step.
#pragma once

bool RegisterSourceClasses();
