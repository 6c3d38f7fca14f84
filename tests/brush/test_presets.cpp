// presets
