# The chip drivers, shared by the firmware image and the register-level host tests.
set(SEVRIN_STM32F429_DRIVER_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/adc.cpp
    ${CMAKE_CURRENT_LIST_DIR}/clock_tree.cpp
    ${CMAKE_CURRENT_LIST_DIR}/device.cpp
    ${CMAKE_CURRENT_LIST_DIR}/exception_handlers.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fatal_error.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gpio.cpp
    ${CMAKE_CURRENT_LIST_DIR}/itm_trace.cpp
    ${CMAKE_CURRENT_LIST_DIR}/kernel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/lcd_panel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/lcd_std_out.cpp
    ${CMAKE_CURRENT_LIST_DIR}/reset_cause.cpp
    ${CMAKE_CURRENT_LIST_DIR}/safe_state.cpp
    ${CMAKE_CURRENT_LIST_DIR}/user_button.cpp
    ${CMAKE_CURRENT_LIST_DIR}/watchdog.cpp)
