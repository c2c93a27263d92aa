# The test programs in which no thread is ever started (none of the code they run starts one, and
# neither do the tests). ThreadSanitizer checks where threads meet; in these programs none do, so
# the tsan build leaves them out. Every other build links them with a guard
# (tests/support/threadless) that ends the program when a test starts a thread after all: a program
# that comes to start threads then fails, and its name goes off this list.
set(QUAVERMINT_THREADLESS_PROGRAMS
    ThreadlessGuardTest
    app_launchd_unit_tests
    app_tray_unit_tests
    app_tray_agents_unit_tests
    app_tray_desktop_unit_tests
    app_tray_icon_unit_tests
    app_tray_levels_unit_tests
    app_tray_overlay_unit_tests
    app_tray_permission_unit_tests
    app_tray_settings_unit_tests
    app_tray_welcome_unit_tests
    app_tray_worker_unit_tests
    ProbeVerdictTest
    RecordTestOptionTest
    RelaunchIntegrationTest
    ServiceStopIntegrationTest
    ShellNoticesTest
    TakeFolderChainTest
    CaptureLeaseTest
    PluginPreferencesTest
    Vst3HostIntegrationTest
    app_vst_analysis_unit_tests
    app_vst_dragout_unit_tests
    core_dsp_unit_tests
    core_ipc_unit_tests
    WavFileSinkTest
    driver_unit_tests
)
