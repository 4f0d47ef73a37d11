# Cross build for the STM32F429: Cortex-M4F, hard float, no exceptions, no RTTI.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_OBJCOPY arm-none-eabi-objcopy CACHE FILEPATH "")
set(CMAKE_SIZE arm-none-eabi-size CACHE FILEPATH "")
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(SEVRIN_CPU_FLAGS "-mcpu=cortex-m4 -mthumb -mfloat-abi=hard -mfpu=fpv4-sp-d16")
# Stack usage and call graph of every function (.su, .ci beside each object) for the size report.
set(SEVRIN_BUILD_FLAGS "-fstack-usage -fcallgraph-info=su")
# File names in the image (std::source_location) relative to the source tree, not this machine.
cmake_path(GET CMAKE_CURRENT_LIST_DIR PARENT_PATH SEVRIN_SOURCE_ROOT)
set(SEVRIN_BUILD_FLAGS "${SEVRIN_BUILD_FLAGS} -fmacro-prefix-map=${SEVRIN_SOURCE_ROOT}/=")
set(CMAKE_C_FLAGS_INIT "${SEVRIN_CPU_FLAGS} -ffunction-sections -fdata-sections ${SEVRIN_BUILD_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT
    "${SEVRIN_CPU_FLAGS} -ffunction-sections -fdata-sections -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit ${SEVRIN_BUILD_FLAGS}")
set(CMAKE_ASM_FLAGS_INIT "${SEVRIN_CPU_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,--gc-sections")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
