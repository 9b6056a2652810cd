// The test device plugin (being written).
