# The Debian packages the project needs, in one list, and the function that
# checks and installs them. Sourced by scripts/demo and scripts/test:
#
#   . scripts/packages.sh
#   tov_require_packages demo            # or: build test fuzz bench
#
# To add a package, add one line to the table below: its group, its name and
# what needs it. Groups:
#   demo   the programs alone (Release, Makefiles): what scripts/demo needs
#   build  the development presets (Ninja)
#   test   the test suites and the tools they check our files with
#   fuzz   the libFuzzer targets
#   bench  the benchmark programs and scripts

TOV_PACKAGE_TABLE='
demo   g++                  C++20 compiler
demo   cmake                build files
demo   make                 the demo build (Unix Makefiles)
build  g++                  C++20 compiler
build  cmake                build files
build  ninja-build          generator of the development presets
test   libgtest-dev         GoogleTest suites
test   libgmock-dev         GoogleTest matchers
test   libstorm-dev         StormLib implode/explode: codec, packer and updater oracles
test   libdynamite-dev      libdynamite explode: codec oracle
test   python3              script tests (run with /usr/bin/python3)
test   python3-dbf          updater tests: packets written by another writer
test   python3-dbfread      packer, lister and updater tests: tables read by another reader
test   libdbd-xbase-perl    XBase::Index: index files walked by another reader
test   strace               updater crash test: kills at chosen writes
test   chromium             example site opened in a headless browser
test   tmux                 console tried on a real terminal
test   clang-format         source layout checked against .clang-format
fuzz   clang                libFuzzer targets
fuzz   libclang-rt-14-dev   libFuzzer and sanitizer runtimes of clang 14
bench  libbenchmark-dev     Google Benchmark programs
bench  libstorm-dev         codec benchmark against StormLib
bench  libdynamite-dev      codec benchmark against libdynamite
bench  time                 lister benchmark (/usr/bin/time -v)
'

# Prints the packages of the given groups, one per line, each once.
tov_packages() {
  local groups=" $* "
  printf '%s\n' "$TOV_PACKAGE_TABLE" |
    awk -v groups="$groups" 'NF >= 2 && index(groups, " " $1 " ") && !seen[$2]++ { print $2 }'
}

# Installed according to dpkg?
tov_package_installed() {
  [[ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" == "install ok installed" ]]
}

# Checks the packages of the given groups and installs the missing ones with
# apt-get (as root, or through sudo). When they cannot be installed, prints
# which packages are missing and the command that installs them, and exits
# with status 1, so that no build starts without them.
tov_require_packages() {
  local -a wanted missing=()
  mapfile -t wanted < <(tov_packages "$@")
  if ! command -v dpkg-query >/dev/null 2>&1; then
    echo "== no dpkg here: cannot check packages; the build needs (Debian names): ${wanted[*]}"
    return 0
  fi
  local p
  for p in "${wanted[@]}"; do
    tov_package_installed "$p" || missing+=("$p")
  done
  ((${#missing[@]} == 0)) && return 0

  local -a sudo=()
  local why=""
  if ! command -v apt-get >/dev/null 2>&1; then
    why="apt-get is not available"
  elif [[ $(id -u) -ne 0 ]]; then
    if ! command -v sudo >/dev/null 2>&1; then
      why="not root and sudo is not installed"
    elif sudo -n true 2>/dev/null || [[ -t 0 ]]; then
      sudo=(sudo)
    else
      why="not root and sudo needs a password but there is no terminal to ask on"
    fi
  fi
  if [[ -z "$why" ]]; then
    echo "== installing packages: ${missing[*]}"
    local log
    log=$(mktemp)
    if "${sudo[@]}" apt-get update -q >"$log" 2>&1 &&
       "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}" >>"$log" 2>&1; then
      rm -f "$log"
    else
      tail -n 20 "$log" >&2
      rm -f "$log"
      why="apt-get failed (its last lines are above)"
    fi
    local -a still=()
    for p in "${missing[@]}"; do
      tov_package_installed "$p" || still+=("$p")
    done
    missing=("${still[@]}")
    ((${#missing[@]} == 0)) && return 0
  fi
  {
    echo "*** missing packages: ${missing[*]}"
    echo "*** cannot install them: ${why:-apt-get did not install them}"
    echo "*** install them with:"
    echo "      sudo apt-get install ${missing[*]}"
  } >&2
  exit 1
}
