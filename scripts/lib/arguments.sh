# shellcheck shell=bash disable=SC2154  # $usage is the sourcing script's
# Sourced by the scripts before they look at their arguments, so that each answers and refuses
# in the same words. The script sets $usage, its first line of help ("usage: scripts/NAME ...").

# answer_help ARGS... <<HELP: with -h or --help first, the usage and then the lines given on
# standard input, on standard output, exit code 0; nothing is built or installed by then.
answer_help() {
  case "${1:-}" in
    -h | --help)
      echo "$usage"
      cat
      exit 0 ;;
  esac
}

# refuse TEXT...: a malformed command line, refused before any work: one line on standard error,
# "NAME: TEXT (USAGE)", exit code 2.
refuse() {
  echo "${0##*/}: $* ($usage)" >&2
  exit 2
}
