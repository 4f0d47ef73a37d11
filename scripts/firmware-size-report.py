#!/usr/bin/env python3
"""Size report of the firmware image, printed after every link.

Flash used (against a goal), static RAM by region, and the peak stacks: the deepest path of the
call graph from the main procedure, and from each interrupt handler, summing each function's
frame from the .ci files that -fcallgraph-info=su writes beside each object. Fails (exit 1) if
the image holds a heap or exception support, or if a stack does not fit.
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


def region(address):
    if 0x08000000 <= address < 0x08200000:
        return "flash"
    if 0x10000000 <= address < 0x10010000:
        return "CCM"
    if 0x20000000 <= address < 0x20030000:
        return "SRAM1..3"
    return None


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
    parser.add_argument("--root", required=True, help="assembler name of the main procedure")
    parser.add_argument("--main-stack", type=int, required=True)
    parser.add_argument("--interrupt-root", action="append", default=[],
                        help="assembler name of a handler at the top configurable priority")
    parser.add_argument("--fault-root", action="append", default=[],
                        help="assembler name of a fault handler, which may preempt the others")
    parser.add_argument("--interrupt-stack", type=int, required=True)
    parser.add_argument("--flash-goal", type=int, required=True)
    args = parser.parse_args()
    prefix = args.tools_prefix

    symbols = run(prefix + "nm", args.elf).split()
    names = {s for s in symbols if not re.fullmatch(r"[0-9a-fA-F]{8}|\w", s)}
    forbidden = sorted(n for n in names if FORBIDDEN.match(n))

    flash = 0
    ram = {}
    for name, (size, address) in sections(prefix, args.elf).items():
        where = region(address)
        if where == "flash":
            flash += size
        elif where is not None:
            ram[where] = ram.get(where, 0) + size
            if name == ".data":
                flash += size  # its initial values
    print(f"sevrin.elf: flash {flash} bytes ({flash / 1024:.1f} KiB; goal "
          f"{args.flash_goal / 1024:.0f} KiB{', over' if flash > args.flash_goal else ''})")
    for where, size in sorted(ram.items()):
        print(f"  static RAM in {where}: {size} bytes ({size / 1024:.1f} KiB)")

    frames, calls, dynamic = parse_callgraphs(args.callgraph_dir)
    total, path, unknown, recursive = deepest(args.root, frames, calls, names)
    peak = total + EXCEPTION_FRAME_BYTES
    print(f"  main stack: peak {peak} of {args.main_stack} bytes "
          f"({total} along the deepest call path + {EXCEPTION_FRAME_BYTES} for an interrupt's frame)")
    print("    path: " + " -> ".join(
        f"{d} ({frames.get(n, 0)})" for n, d in zip(path, demangle(prefix, path))))
    if unknown:
        print("    without a figure (library code, not counted): " +
              ", ".join(demangle(prefix, sorted(unknown))))
    if dynamic & set(path):
        print("    dynamic frames on the path: " + ", ".join(sorted(dynamic & set(path))))
    if recursive:
        print("    recursion, counted once: " + ", ".join(demangle(prefix, sorted(recursive))))

    # The handlers share one priority, so they never nest; a fault may come on top of any.
    def worst(roots):
        return max(((deepest(root, frames, calls, names)[0], root) for root in roots),
                   default=(0, None))

    handler_bytes, handler = worst(args.interrupt_root)
    fault_bytes, fault = worst(args.fault_root)
    interrupt_peak = handler_bytes + fault_bytes + 2 * EXCEPTION_FRAME_BYTES
    print(f"  interrupt stack: peak {interrupt_peak} of {args.interrupt_stack} bytes "
          f"({handler_bytes} in {demangle(prefix, [handler])[0] if handler else '-'}, then "
          f"{fault_bytes} in {demangle(prefix, [fault])[0] if fault else '-'}, "
          f"and their two frames)")

    failed = False
    if forbidden:
        print("error: the image holds heap or exception support: " + ", ".join(forbidden),
              file=sys.stderr)
        failed = True
    if peak > args.main_stack:
        print("error: the main procedure's stack does not fit", file=sys.stderr)
        failed = True
    if interrupt_peak > args.interrupt_stack:
        print("error: the interrupt stack does not fit", file=sys.stderr)
        failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
