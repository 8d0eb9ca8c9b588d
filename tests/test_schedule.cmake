# The order a parallel ctest starts the long tests in when it has no timings
# of its own yet, as in a fresh clone (it keeps them in
# <build>/Testing/Temporary/CTestCostData.txt after a run). The longest go
# first, so that none of them is left running alone at the end while the many
# short tests are long done; those counted for the engine's cores then take
# the cores they need from the start.
# Each COST is the test's seconds on an idle machine; only their order counts.
# (The cases of the table roads, each a CTest test of its own, get theirs
# with their other properties in CMakeLists.txt.)
set(ORVEL_TEST_COSTS
  e2e_ui_layout_test 99
  roads_recovery_road_test 51
  roads_crash_safety_road_test 49
  e2e_bridge_test 28
  e2e_end_while_recording_test 27
  roads_meeting_link_road_test 25
  e2e_ui_library_settings_test 25
  roads_meeting_road_test 22
  e2e_ui_automation_flag_test 22
  roads_voice_typing_road_test 21
  roads_file_transcription_road_test 21
  roads_quit_unsaved_road_test 21
  roads_quit_road_test 20
  e2e_ui_model_download_test 18
  e2e_page_garbage_test 15
  e2e_ui_quit_test 13
  e2e_ui_feedback_test 12
  roads_first_start_road_test 12
  roads_update_road_test 11
  e2e_installed_app_test 10
  driver_voice_typing_road 9)
while(ORVEL_TEST_COSTS)
  list(POP_FRONT ORVEL_TEST_COSTS test seconds)
  set_tests_properties(${test} PROPERTIES COST ${seconds})
endwhile()
