# The Win32 windows' tests (the Windows build): GoogleTest programs whose
# main thread is the windows' user-interface thread, with the embedded patch
# archive for their pictures and sounds; and the real program, driven with
# xdotool and looked at with screenshots. Each runs under Wine on a virtual
# X screen and a wineserver of its own (on_screen.sh), within a bound of
# its own; by hand:
#   tests/gui_win32/on_screen.sh 600 wine build/windows/tests/gui_win32_NAME.exe
file(GLOB QUORVEX_GUI_TEST_SUPPORT CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/support/*.cpp)
list(FILTER QUORVEX_GUI_TEST_SUPPORT EXCLUDE REGEX "/test_main\\.cpp$")
add_library(quorvex_gui_testsupport STATIC ${QUORVEX_GUI_TEST_SUPPORT})
target_link_libraries(quorvex_gui_testsupport PUBLIC quorvex_gui quorvex_testsupport PRIVATE quorvex_warnings)

find_program(QUORVEX_XVFB Xvfb REQUIRED)
set(QUORVEX_ON_SCREEN ${CMAKE_CURRENT_LIST_DIR}/on_screen.sh)

# One program per test file.
file(GLOB QUORVEX_GUI_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_test.cpp)
foreach(source IN LISTS QUORVEX_GUI_TESTS)
  get_filename_component(stem ${source} NAME_WE)
  string(REGEX REPLACE "_test$" "" stem ${stem})
  add_executable(gui_win32_${stem} ${source} ${CMAKE_CURRENT_LIST_DIR}/support/test_main.cpp)
  target_link_libraries(gui_win32_${stem} PRIVATE quorvex_app quorvex_gui_testsupport quorvex_testsupport GTest::gtest
                        quorvex_warnings)
  quorvex_link_embedded(gui_win32_${stem})
  add_test(NAME gui_win32_${stem} COMMAND ${QUORVEX_ON_SCREEN} 600 ${CMAKE_CROSSCOMPILING_EMULATOR}
                                          $<TARGET_FILE:gui_win32_${stem}>)
  set_tests_properties(gui_win32_${stem} PROPERTIES LABELS gui_win32)
endforeach()

# The real program under Wine and Xvfb on the build's sample game.
if(QUORVEX_BUILD_SAMPLE)
  find_program(QUORVEX_XDOTOOL xdotool REQUIRED)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME ProgramOnScreen.WholeRunUnderWine
           COMMAND ${QUORVEX_ON_SCREEN} 870 ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/program_on_screen.py
                   --program $<TARGET_FILE:quorvex> --sample ${QUORVEX_SAMPLE_DIR}
                   --pictures ${PROJECT_SOURCE_DIR}/content/patcher --screenshots ${PROJECT_BINARY_DIR}/screenshots
                   --wine ${QUORVEX_WINE})
  set_tests_properties(ProgramOnScreen.WholeRunUnderWine PROPERTIES LABELS gui_win32 TIMEOUT 900)
endif()
