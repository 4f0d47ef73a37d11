#!/usr/bin/env python3
"""Size report of the firmware image, printed after every link.

Flash used (against a goal), static RAM by region, and the peak stacks: the deepest path of the
call graph from the main procedure, and from each interrupt handler, summing each function's
frame from the .ci files that -fcallgraph-info=su writes beside each object. The stacks' bounds
come from the linker script's symbols. Fails (exit 1) if the image holds a heap or exception
support, if a stack does not fit, if running off a stack would not fault at once (the handlers'
stack must start its RAM region, the main stack must sit right on its MPU guard), or if a
function the fault handlers call before they have a stack needs one.
"""
import argparse
import pathlib
import re
import subprocess
import sys

FORBIDDEN = re.compile(
    r"^(malloc|calloc|realloc|free|_malloc_r|_free_r|_sbrk|_sbrk_r|__cxa_throw|"
    r"__cxa_allocate_exception|__cxa_begin_catch|_Unwind_\w+|_Zn[wa]\w*)$")

# Cortex-M4 with the FPU on: an interrupt taken on the main stack pushes an extended frame of
# 26 words plus up to one word of alignment.
EXCEPTION_FRAME_BYTES = 26 * 4 + 4


def run(tool, *args):
    return subprocess.run([tool, *args], check=True, capture_output=True, text=True).stdout


def sections(prefix, elf):
    """Name -> (size, address) from readelf."""
    result = {}
    for line in run(prefix + "readelf", "-SW", elf).splitlines():
        m = re.match(r"\s*\[\s*\d+\]\s+(\S+)\s+\S+\s+([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+)", line)
        if m:
            result[m.group(1)] = (int(m.group(3), 16), int(m.group(2), 16))
    return result


# Name, start and end of each memory region; below the start of each RAM nothing answers.
REGIONS = [("flash", 0x08000000, 0x08200000), ("CCM", 0x10000000, 0x10010000),
           ("SRAM1..3", 0x20000000, 0x20030000)]

# The section that no access may reach: address space, not RAM in use.
GUARD_SECTION = ".stack_guard"


def region(address):
    for name, start, end in REGIONS:
        if start <= address < end:
            return name
    return None


def region_start(address):
    for _, start, end in REGIONS:
        if start <= address < end:
            return start
    return None


def symbol_addresses(prefix, elf):
    """Name -> address of every symbol."""
    result = {}
    for line in run(prefix + "nm", elf).splitlines():
        fields = line.split()
        if len(fields) == 3:
            result[fields[2]] = int(fields[0], 16)
    return result


def parse_callgraphs(directory):
    """Frames and call edges of every function in the .ci files under directory."""
    frames, calls, dynamic = {}, {}, set()
    node = re.compile(r'node: \{ title: "([^"]+)" label: "[^"]*\\n(\d+) bytes \((\w+)[^)]*\)')
    edge = re.compile(r'edge: \{ sourcename: "([^"]+)" targetname: "([^"]+)"')
    for path in pathlib.Path(directory).rglob("*.ci"):
        text = path.read_text(errors="replace")
        for title, size, kind in node.findall(text):
            frames[title] = max(frames.get(title, 0), int(size))
            if kind != "static":
                dynamic.add(title)
        for source, target in edge.findall(text):
            calls.setdefault(source, set()).add(target)
    return frames, calls, dynamic


def deepest(root, frames, calls, linked):
    """(bytes, path, unknown callees, recursion) of the deepest call path from root."""
    best = {}
    unknown, recursive = set(), set()

    def visit(name, active):
        if name in best:
            return best[name]
        if name in active:
            recursive.add(name)
            return (0, [])
        active.add(name)
        worst = (0, [])
        for callee in calls.get(name, ()):
            if callee not in frames:
                if callee in linked or callee.startswith("__indirect"):
                    unknown.add(callee)
                continue
            if callee not in linked:
                continue  # removed by --gc-sections or inlined everywhere
            worst = max(worst, visit(callee, active), key=lambda t: t[0])
        active.discard(name)
        result = (frames.get(name, 0) + worst[0], [name] + worst[1])
        best[name] = result
        return result

    total, path = visit(root, set())
    return total, path, unknown, recursive


def demangle(prefix, names):
    if not names:
        return []
    out = subprocess.run([prefix + "c++filt"], input="\n".join(names), capture_output=True,
                         text=True, check=True).stdout
    return out.splitlines()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--elf", required=True)
    parser.add_argument("--tools-prefix", default="arm-none-eabi-")
    parser.add_argument("--callgraph-dir", required=True)
    parser.add_argument("--root", required=True,
                        help="assembler name of what runs the main procedure on its stack")
    parser.add_argument("--interrupt-root", action="append", default=[],
                        help="assembler name of a handler at the top configurable priority")
    parser.add_argument("--fault-root", action="append", default=[],
                        help="assembler name of what a fault handler runs on a fresh handlers' "
                             "stack, which it may take at any time")
    parser.add_argument("--reset-root", required=True,
                        help="assembler name of the reset path, which runs on the handlers' stack "
                             "before the main procedure")
    parser.add_argument("--stackless", action="append", default=[],
                        help="assembler name of a function that must need no stack at all")
    parser.add_argument("--flash-goal", type=int, required=True)
    args = parser.parse_args()
    prefix = args.tools_prefix

    symbols = run(prefix + "nm", args.elf).split()
    names = {s for s in symbols if not re.fullmatch(r"[0-9a-fA-F]{8}|\w", s)}
    forbidden = sorted(n for n in names if FORBIDDEN.match(n))

    flash = 0
    ram = {}
    guard_bytes = 0
    for name, (size, address) in sections(prefix, args.elf).items():
        where = region(address)
        if where == "flash":
            flash += size
        elif name == GUARD_SECTION:
            guard_bytes += size
        elif where is not None:
            ram[where] = ram.get(where, 0) + size
            if name == ".data":
                flash += size  # its initial values
    print(f"sevrin.elf: flash {flash} bytes ({flash / 1024:.1f} KiB; goal "
          f"{args.flash_goal / 1024:g} KiB{', over' if flash > args.flash_goal else ''})")
    for where, size in sorted(ram.items()):
        print(f"  static RAM in {where}: {size} bytes ({size / 1024:.1f} KiB)"
              f"{f', and a {guard_bytes}-byte stack guard' if where == 'CCM' and guard_bytes else ''}")

    addresses = symbol_addresses(prefix, args.elf)
    layout_errors = []

    def bounds(bottom, top):
        if bottom not in addresses or top not in addresses:
            layout_errors.append(f"the linker script defines no {bottom} or {top}")
            return 0, 0
        return addresses[bottom], addresses[top]

    main_bottom, main_top = bounds("sevrin_main_stack_bottom", "sevrin_main_stack_top")
    interrupt_bottom, interrupt_top = bounds("sevrin_interrupt_stack_bottom",
                                             "sevrin_interrupt_stack_top")
    guard_start, guard_end = bounds("sevrin_stack_guard_start", "sevrin_stack_guard_end")
    guard_size = guard_end - guard_start
    main_stack, interrupt_stack = main_top - main_bottom, interrupt_top - interrupt_bottom
    if guard_size < 32 or guard_size & (guard_size - 1) or guard_start % guard_size:
        layout_errors.append("the stack guard is no MPU region (a power of two of 32 bytes or "
                             "more, aligned to its size)")
    if guard_end != main_bottom:
        layout_errors.append("the main stack does not sit right on its guard")
    if region_start(interrupt_bottom) != interrupt_bottom:
        layout_errors.append("the interrupt stack does not start its memory region")

    frames, calls, dynamic = parse_callgraphs(args.callgraph_dir)
    total, path, unknown, recursive = deepest(args.root, frames, calls, names)
    peak = total + EXCEPTION_FRAME_BYTES
    print(f"  main stack: peak {peak} of {main_stack} bytes "
          f"({total} along the deepest call path + {EXCEPTION_FRAME_BYTES} for an interrupt's frame)"
          f"; at 0x{main_bottom:08x}, right above a {guard_size}-byte MPU guard")
    print("    path: " + " -> ".join(
        f"{d} ({frames.get(n, 0)})" for n, d in zip(path, demangle(prefix, path))))
    if unknown:
        print("    without a figure (library code, not counted): " +
              ", ".join(demangle(prefix, sorted(unknown))))
    if dynamic & set(path):
        print("    dynamic frames on the path: " + ", ".join(sorted(dynamic & set(path))))
    if recursive:
        print("    recursion, counted once: " + ", ".join(demangle(prefix, sorted(recursive))))

    # The handlers share one priority, so they never nest. A fault may come on top of any, or of
    # the reset path, and push its frame below it; the fault handler then starts the stack afresh
    # at its top, discarding what was there (nothing returns from it).
    def worst(roots):
        return max(((deepest(root, frames, calls, names)[0], root) for root in roots),
                   default=(0, None))

    users = [("handler", *worst(args.interrupt_root)), ("fault", *worst(args.fault_root)),
             ("reset", *worst([args.reset_root]))]
    _, deepest_bytes, deepest_root = max(users, key=lambda u: u[1])
    interrupt_peak = deepest_bytes + EXCEPTION_FRAME_BYTES
    print(f"  interrupt stack: peak {interrupt_peak} of {interrupt_stack} bytes "
          f"({deepest_bytes} in {demangle(prefix, [deepest_root])[0]} + {EXCEPTION_FRAME_BYTES} "
          f"for a fault's frame; deepest " + ", ".join(
              f"{kind} {size}" for kind, size, _ in users) +
          f"); at 0x{interrupt_bottom:08x}, the start of "
          f"{region(interrupt_bottom) or 'no known region'}")

    stack_users = []
    for name in args.stackless:
        if name not in names:
            stack_users.append(f"{name} (not in the image)")
        elif frames.get(name, 1) != 0 or name in dynamic or any(
                callee in names or callee.startswith("__indirect") for callee in calls.get(name, ())):
            stack_users.append(demangle(prefix, [name])[0])
    if args.stackless and not stack_users:
        print("  no stack needed by: " + ", ".join(demangle(prefix, args.stackless)))

    failed = False
    for error in layout_errors:
        print(f"error: {error}", file=sys.stderr)
        failed = True
    if stack_users:
        print("error: needs a stack, yet runs before the fault handlers have one: " +
              ", ".join(stack_users), file=sys.stderr)
        failed = True
    if forbidden:
        print("error: the image holds heap or exception support: " + ", ".join(forbidden),
              file=sys.stderr)
        failed = True
    if peak > main_stack:
        print("error: the main procedure's stack does not fit", file=sys.stderr)
        failed = True
    if interrupt_peak > interrupt_stack:
        print("error: the interrupt stack does not fit", file=sys.stderr)
        failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
