# Whole-library tests (scenario, unload, stress) run boards of every transport,
# USB included: they get the stand-in libusb like the USB transport's tests.
foreach(_vk_t test_scenario_leak_ns test_stress_ns)
  if(TARGET ${_vk_t} AND TARGET vkusb_standin)
    target_link_libraries(${_vk_t} PRIVATE vkusb_standin ${CMAKE_DL_LIBS})
    target_link_options(${_vk_t} PRIVATE -Wl,--disable-new-dtags)
  endif()
endforeach()
