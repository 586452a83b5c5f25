set(game_test_dir ${CMAKE_CURRENT_SOURCE_DIR}/game)

add_library(game_fake_api STATIC ${game_test_dir}/fake/fake_api.cpp)
target_include_directories(game_fake_api PUBLIC ${game_test_dir} ${TARVO_ROOT}/lib)

file(GLOB game_unit_srcs CONFIGURE_DEPENDS ${game_test_dir}/*.cpp)
add_executable(test_game ${game_unit_srcs})
target_include_directories(test_game PRIVATE ${game_test_dir})
# Log texts are compared in the library's code page.
target_compile_options(test_game PRIVATE ${TARVO_CHARSET_FLAGS})
target_link_libraries(test_game PRIVATE zorvandekift_logic game_fake_api GTest::gtest GTest::gtest_main)
target_compile_definitions(test_game PRIVATE GAMEDATA_DIR="${CMAKE_BINARY_DIR}/game")
add_dependencies(test_game gamedata_files)
gtest_discover_tests(test_game DISCOVERY_TIMEOUT 60 PROPERTIES LABELS game)
headless_test_environment(test_game)

# Replays read the generated stage scripts.
add_executable(test_game_replay ${game_test_dir}/replay/replay_test.cpp ${game_test_dir}/replay/replay.cpp)
target_include_directories(test_game_replay PRIVATE ${game_test_dir})
target_compile_definitions(test_game_replay PRIVATE GAMEDATA_DIR="${CMAKE_BINARY_DIR}/game" REPLAY_ON_FAKE=1)
target_link_libraries(test_game_replay PRIVATE zorvandekift_logic game_fake_api GTest::gtest GTest::gtest_main)
add_dependencies(test_game_replay gamedata_files)
gtest_discover_tests(test_game_replay DISCOVERY_TIMEOUT 60 PROPERTIES LABELS replay)
headless_test_environment(test_game_replay)

# The same replays through the real library's headless back ends, once it can run the game.
option(TARVO_GAME_REPLAY_REAL "Run the game replays on the real library too" ON)
if(TARVO_GAME_REPLAY_REAL)
  add_executable(test_game_replay_real ${game_test_dir}/replay/replay_test.cpp ${game_test_dir}/replay/replay.cpp)
  target_include_directories(test_game_replay_real PRIVATE ${game_test_dir})
  target_compile_definitions(test_game_replay_real PRIVATE GAMEDATA_DIR="${CMAKE_BINARY_DIR}/game" REPLAY_ON_FAKE=0)
  target_link_libraries(test_game_replay_real PRIVATE zorvandekift_logic tarvo GTest::gtest GTest::gtest_main)
  add_dependencies(test_game_replay_real gamedata_files)
  gtest_discover_tests(test_game_replay_real DISCOVERY_TIMEOUT 60 PROPERTIES LABELS replay)
  headless_test_environment(test_game_replay_real)
  # The default road draws through the 3D device; the opening also runs on the software road.
  add_test(NAME GameReplaySoftwareRoad.TitleThroughTheOpeningOfStageOne
           COMMAND test_game_replay_real --gtest_filter=GameReplay.TitleThroughTheOpeningOfStageOne)
  set_tests_properties(GameReplaySoftwareRoad.TitleThroughTheOpeningOfStageOne PROPERTIES LABELS replay
                       ENVIRONMENT "${headless_test_env};TARVO_3D=off")
endif()

# A real-window play-through that takes screenshots (run by showcase/screenshots.sh under Xvfb).
add_executable(game_showcase ${game_test_dir}/showcase/showcase.cpp ${game_test_dir}/replay/replay.cpp)
target_include_directories(game_showcase PRIVATE ${game_test_dir})
target_link_libraries(game_showcase PRIVATE zorvandekift_logic tarvo)

# The real window under Xvfb: title, Z by xdotool, ship, stars and panel.
find_program(XVFB_EXE Xvfb)
find_program(XDOTOOL_EXE xdotool)
find_program(IMPORT_EXE import)
find_program(CONVERT_EXE convert)
if(XVFB_EXE AND XDOTOOL_EXE AND IMPORT_EXE AND CONVERT_EXE)
  add_test(NAME GameXvfb.ZStartsAGameInARealWindow
           COMMAND bash ${game_test_dir}/showcase/xvfb_start_test.sh ${CMAKE_BINARY_DIR}/game)
  set_tests_properties(GameXvfb.ZStartsAGameInARealWindow PROPERTIES LABELS xvfb TIMEOUT 300 RUN_SERIAL TRUE)
endif()

# The bomb over stage 1 on the real library: the ship's pixels and the mixed sound.
add_executable(test_game_look ${game_test_dir}/look/look_test.cpp)
target_include_directories(test_game_look PRIVATE ${game_test_dir})
target_compile_definitions(test_game_look PRIVATE GAMEDATA_DIR="${CMAKE_BINARY_DIR}/game")
target_link_libraries(test_game_look PRIVATE zorvandekift_logic tarvo GTest::gtest GTest::gtest_main)
add_dependencies(test_game_look gamedata_files)
gtest_discover_tests(test_game_look DISCOVERY_TIMEOUT 60 PROPERTIES LABELS game)
headless_test_environment(test_game_look)

# The first game start under Xvfb: the longest presented frame is printed, failing on a stall (400 ms).
add_executable(game_first_start ${game_test_dir}/showcase/first_start.cpp)
target_include_directories(game_first_start PRIVATE ${game_test_dir})
target_link_libraries(game_first_start PRIVATE zorvandekift_logic tarvo)
if(XVFB_EXE)
  add_test(NAME GameXvfb.FirstStartPresentsEveryFrameInTime
           COMMAND bash ${game_test_dir}/showcase/xvfb_first_start_test.sh ${CMAKE_BINARY_DIR}/game
                   $<TARGET_FILE:game_first_start>)
  set_tests_properties(GameXvfb.FirstStartPresentsEveryFrameInTime PROPERTIES LABELS xvfb TIMEOUT 200 RUN_SERIAL TRUE)
  # Launch to the title's first presented frame: the figure is printed, failing only above 2 s.
  add_test(NAME GameXvfb.TitleShowsSoonAfterLaunch
           COMMAND bash ${game_test_dir}/showcase/xvfb_first_start_test.sh ${CMAKE_BINARY_DIR}/game
                   $<TARGET_FILE:game_first_start> --title)
  set_tests_properties(GameXvfb.TitleShowsSoonAfterLaunch PROPERTIES LABELS xvfb TIMEOUT 200 RUN_SERIAL TRUE)
endif()
