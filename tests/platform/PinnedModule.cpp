// A module for ModulesTest: loaded, pinned and closed again.
extern "C" __attribute__((visibility("default"))) int VelnorTestModuleMark() { return 42; }
