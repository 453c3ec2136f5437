# Cross build for 64-bit ARM on a Debian host: Debian's aarch64 tool chain
# (g++-aarch64-linux-gnu) and the arm64 multiarch packages of the libraries
# (dpkg --add-architecture arm64; libhwy-dev:arm64, qt6-base-dev:arm64, ...).
# Tests run under qemu-user-static; the CPU model it emulates is chosen per
# test through QEMU_CPU (see tests/CMakeLists.txt).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Headers and libraries of the target: the cross compiler's own tree and the
# multiarch directories. Programs (moc, uic, rcc, python3) come from the host.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu /usr/lib/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# Qt's build tools are the host's: Qt's packages find them through these.
set(QT_HOST_PATH /usr CACHE PATH "Prefix of the host's Qt tools")
set(Qt6HostInfo_DIR /usr/lib/${CMAKE_HOST_SYSTEM_PROCESSOR}-linux-gnu/cmake/Qt6HostInfo
    CACHE PATH "Qt's host information package")

# The target's binaries run under user-mode emulation, with the target's
# libraries found by the multiarch loader. No "-L /usr/aarch64-linux-gnu":
# with that tree's loader, joining a std::thread hangs under qemu.
find_program(ZARVENA_QEMU_AARCH64 qemu-aarch64-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ZARVENA_QEMU_AARCH64})
