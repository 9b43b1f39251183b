# The layers of src/, lowest first, and what each may use besides itself. The build gives each
# library only the include roots and links of these (tessivane_layer_root below), and the test
# LayerIncludes (cmake/CheckLayers.cmake) fails when a source under src/ includes a header of a
# layer it may not use. Read by both, so the two cannot drift apart.
#
# option_records is not a folder: it is the header of the input and output option records inside
# src/component, a layer of its own so that the profiles can fill records without the component.
set(TESSIVANE_LAYERS medialib probe metrics engine component profiles presets jobs quality workspace cli)
set(TESSIVANE_LAYER_USES_medialib "")
set(TESSIVANE_LAYER_USES_probe medialib)
# metrics: SSIM and PSNR of an output against its source (libavfilter), for the CLI and the engine.
set(TESSIVANE_LAYER_USES_metrics probe medialib)
set(TESSIVANE_LAYER_USES_engine metrics probe medialib)
set(TESSIVANE_LAYER_USES_component option_records engine metrics probe medialib)
set(TESSIVANE_LAYER_USES_profiles option_records)
# presets: preset files (JSON), their checks against the loaded libraries and the output record a
# preset makes; beside the catalogue of profiles, not on top of it.
set(TESSIVANE_LAYER_USES_presets option_records probe medialib)
# jobs: the job record (typed, written to and read from JSON), its one builder and the job runner
# that the window's queue and the CLI both put their jobs through.
set(TESSIVANE_LAYER_USES_jobs component option_records engine profiles presets probe medialib)
# quality: the constant-quality value of a job found by sample encodes scored against the source,
# for convert and for whatever else runs job records.
set(TESSIVANE_LAYER_USES_quality jobs component option_records engine profiles presets metrics probe medialib)
set(TESSIVANE_LAYER_USES_workspace jobs quality component option_records engine profiles presets metrics probe medialib)
set(TESSIVANE_LAYER_USES_cli quality jobs component option_records engine profiles presets metrics probe medialib)
set(TESSIVANE_OPTION_RECORDS_HEADERS component/OptionRecords.h)
