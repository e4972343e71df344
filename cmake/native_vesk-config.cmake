# find_package(native_vesk): the installed suite as native_vesk::native_vesk
# and native_vesk_add_test().
include(${CMAKE_CURRENT_LIST_DIR}/native_vesk-targets.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/NativeVeskTest.cmake)
