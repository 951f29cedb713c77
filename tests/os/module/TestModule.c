/* A module for the loader's tests: one exported function with a known answer. */
int os_test_module_answer(int x) { return x * 2 + 1; }
