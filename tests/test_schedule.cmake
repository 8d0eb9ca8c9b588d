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
  e2e_ui_layout_test 119
  roads_page_loss_road_test 112
  roads_recovery_road_test 82
  roads_crash_safety_road_test 75
  roads_quit_question_road_test 75
  e2e_ui_model_engine_test 63
  roads_export_without_links_road_test 60
  e2e_ui_meeting_finish_test 59
  e2e_ui_save_in_flight_test 59
  e2e_end_while_recording_test 53
  e2e_bridge_test 48
  e2e_ui_meeting_polish_test 41
  e2e_ui_saved_meeting_detail_test 41
  roads_quit_unsaved_road_test 34
  e2e_ui_driver_sessions_test 33
  e2e_ui_notices_test 33
  roads_quit_road_test 31
  roads_update_road_test 31
  e2e_ui_model_download_test 30
  roads_kept_meeting_deleted_road_test 29
  e2e_single_instance_test 27
  e2e_ui_automation_flag_test 27
  e2e_ui_library_settings_test 27
  roads_meeting_link_road_test 27
  roads_meeting_road_test 27
  e2e_ui_model_retry_test 26
  roads_file_transcription_road_test 25
  e2e_installed_app_test 24
  roads_voice_typing_road_test 23
  e2e_ui_unsaved_work_test 22
  roads_first_start_road_test 22
  e2e_ui_typing_failure_test 21
  e2e_app_setup_test 19
  e2e_tray_test 19
  e2e_page_garbage_test 16
  e2e_ui_dialog_focus_test 16
  e2e_ui_files_folder_test 16)
while(ORVEL_TEST_COSTS)
  list(POP_FRONT ORVEL_TEST_COSTS test seconds)
  set_tests_properties(${test} PROPERTIES COST ${seconds})
endwhile()
