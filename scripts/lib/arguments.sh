# Sourced by the scripts before they look at their arguments, so that each answers and refuses
# in the same words: the script sets $usage (its first line of help, "usage: scripts/NAME ...")
# and defines help, which prints the lines after it.

# answer_help ARGS...: with -h or --help first, the usage and the help on standard output, exit
# code 0; nothing is built or installed by then.
answer_help() {
  case "${1:-}" in
    -h | --help)
      echo "$usage"
      help
      exit 0 ;;
  esac
}

# refuse TEXT...: a malformed command line, refused before any work: one line on standard error,
# "NAME: TEXT (USAGE)", exit code 2.
refuse() {
  echo "${0##*/}: $* ($usage)" >&2
  exit 2
}
