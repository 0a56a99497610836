// Carries the test framework's precompiled header, which every test program reuses: the
// framework's headers are parsed once per build instead of once per test source.
