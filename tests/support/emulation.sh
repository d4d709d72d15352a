# Sourced by the shell tests that check what only a native run can show.

# under_emulation PID PROGRAM: whether the process runs PROGRAM under qemu-user, another
# architecture's build, for which the kernel names the emulator as the file it runs.
under_emulation() { [ "$(readlink "/proc/$1/exe")" != "$(readlink -f "$2")" ]; }
