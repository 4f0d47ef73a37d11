# Sourced by the scripts that run the shipped image with a program of the host build:
#   locate_image_under_test SCRIPT PROGRAM FIRMWARE_BUILD HOST_BUILD
# sets image, host_build and host_program (PROGRAM within HOST_BUILD) to full paths, the
# folders read against the caller's working folder; ends the script with status 2 on bad use
# and 1 when a file is missing.
locate_image_under_test() {
    local script program
    script=$(basename "$1")
    program=$2
    shift 2
    if [ $# -ne 2 ]; then
        echo "usage: $script FIRMWARE_BUILD HOST_BUILD" >&2
        exit 2
    fi
    image=$(realpath -m -- "$1/src/board/stm32f429/sevrin.elf")
    host_build=$(realpath -m -- "$2")
    host_program="$host_build/$program"
    local needed
    for needed in "$image" "$host_program"; do
        if [ ! -f "$needed" ]; then
            echo "$script: $needed is missing; build the firmware and host presets first" >&2
            exit 1
        fi
    done
}
