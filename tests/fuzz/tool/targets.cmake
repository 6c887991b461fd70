# The tool's fuzz targets (fuzz_tool_<name>.cpp beside this file, each with its
# corpus under corpus/<target>): built with the fuzzer by this folder's own
# project, and replayed on their fixed inputs by the suite (replay/).
set(VKT_FUZZ_TARGETS fuzz_tool_data_text fuzz_tool_eeprom_image fuzz_tool_dac_waveform
    fuzz_tool_settings fuzz_tool_feature_list fuzz_tool_firmware_package fuzz_tool_version)
