// The test targets' precompiled header (the test framework) is built with
// this target's flags; it has no code of its own.
