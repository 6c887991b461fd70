# Writes the tool fuzz targets' regression inputs that are too large to keep in
# the repository (each up to the tools' 1 MiB file bound) into OUT/<target>/.
#   cmake -DOUT=<folder> -P regress_inputs.cmake
if(NOT OUT)
  message(FATAL_ERROR "regress_inputs.cmake: OUT (the folder to write into) is not set")
endif()

# <count> codes or values joined by <separator>.
function(joined var item separator count)
  math(EXPR more "${count} - 1")
  string(REPEAT "${item}${separator}" ${more} text)
  set(${var} "${text}${item}" PARENT_SCOPE)
endfunction()

function(write_input target name text)
  file(MAKE_DIRECTORY ${OUT}/${target})
  file(WRITE ${OUT}/${target}/${name} "${text}")
endfunction()

# fuzz_tool_settings (input: the settings file; no key file). A compact file
# that loads but whose saved text (indented by two) is over the 1 MiB bound
# is refused at the save and stays as it was; the pair at the edge is written
# as 1 MiB exactly (saved) and one byte more (refused).
joined(zeros 0 , 200000)
write_input(fuzz_tool_settings regress_save_over_bound "{\"zeros\":[${zeros}]}")
# 1 MiB exactly: 10 + (2 × 524282 - 1) + 3 bytes.
joined(zeros 0 , 524282)
write_input(fuzz_tool_settings regress_save_over_bound_1mib "{\"zeros\":[${zeros}]}\n")
# Saved as 7 bytes a value ("    0,\n") + the key's length + 15 bytes.
joined(zeros 0 , 149794)
write_input(fuzz_tool_settings regress_save_at_bound "{\"abc\":[${zeros}]}")
write_input(fuzz_tool_settings regress_save_one_over_bound "{\"abcd\":[${zeros}]}")

# fuzz_tool_dac_waveform (input: "1" = through a file, then the file). A file
# of one-digit codes at the 1 MiB read bound loads, but its codes written back
# (", " between them) are over the bound; the most codes a waveform has, each
# the widest, are written and read back whole.
joined(codes 0 , 524288)
write_input(fuzz_tool_dac_waveform regress_one_digit_codes_at_bound "1${codes}")
joined(codes 4095 ", " 65536)
write_input(fuzz_tool_dac_waveform regress_most_points_widest_codes "1${codes}")
