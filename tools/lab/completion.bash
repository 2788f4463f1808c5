# Bash completion for quavel-lab: its subcommands, the options of each,
# file names where a file goes (the parameter file and every output file)
# and the values of --dump and of the protocol options. Installed as
# share/bash-completion/completions/quavel-lab, where bash-completion finds
# it; it also works sourced into a bash without that package.
#
# The lists below are the lab's options as `quavel-lab SUB --help` gives
# them (tools/lab/tests/completion_test.cpp compares the two).

_quavel_lab_options_of() {
  case $1 in
    "") echo "-h --help -V --version" ;;
    run) echo "-h --help --as-read --seed --board --svg --dump --html --chosen-counts --trace --protocol --start --schedule --stop" ;;
    batch) echo "-h --help --as-read --seeds --board --set --large-grid --part --threads --csv --no-header --json --join --summary-only --progress --no-progress --partial --resume --protocol --start --schedule --stop" ;;
    hunt) echo "-h --help --as-read --board --tours --from-seed --max-runs --part --json --threads --progress --no-progress --partial --resume --protocol --start --schedule --stop" ;;
    solve) echo "-h --help --as-read --from-seed --max-runs --board --svg --join" ;;
  esac
}

# File and folder names that begin with $1, into COMPREPLY.
_quavel_lab_files() {
  if declare -F _filedir >/dev/null; then
    cur=$1 _filedir
    return
  fi
  compopt -o filenames 2>/dev/null
  local IFS=$'\n'
  COMPREPLY=($(compgen -f -- "$1"))
}

_quavel_lab() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev= command= positionals=0 i word
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()
  # --option=value, which the shell splits at the '=': the option is the
  # word before the '='.
  if [[ $cur == "=" && $prev == --* ]]; then
    cur=
  elif [[ $prev == "=" ]] && ((COMP_CWORD > 1)); then
    prev=${COMP_WORDS[COMP_CWORD - 2]}
  fi

  # The subcommand is the first word that is not an option; the words after
  # it that are neither options nor their values are its positionals.
  local takes_value="--seed|--board|--svg|--dump|--html|--chosen-counts|--trace|--seeds|--set|--part|--threads|--csv|--from-seed|--max-runs|--partial|--tours|--protocol|--start|--schedule|--stop"
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if [[ -z $command ]]; then
      [[ $word == -* ]] || command=$word
    elif [[ $word == -* || $word == "=" ]]; then
      :
    elif [[ ${COMP_WORDS[i - 1]} == @($takes_value) || ${COMP_WORDS[i - 1]} == "=" ]]; then
      :
    else
      ((positionals++))
    fi
  done

  case $prev in
    --svg | --html | --chosen-counts | --trace | --csv | --partial)
      _quavel_lab_files "$cur"
      return
      ;;
    --dump)
      COMPREPLY=($(compgen -W "adjacency U V" -- "$cur"))
      return
      ;;
    --protocol)
      COMPREPLY=($(compgen -W "study" -- "$cur"))
      return
      ;;
    --start)
      COMPREPLY=($(compgen -W "potentials outputs" -- "$cur"))
      return
      ;;
    --schedule)
      COMPREPLY=($(compgen -W "sequential parallel" -- "$cur"))
      return
      ;;
    --stop)
      COMPREPLY=($(compgen -W "test still" -- "$cur"))
      return
      ;;
    --seed | --board | --seeds | --set | --part | --threads | --from-seed | --max-runs | --tours)
      return  # a value of the user's own
      ;;
  esac

  if [[ -z $command ]]; then
    if [[ $cur == -* ]]; then
      COMPREPLY=($(compgen -W "$(_quavel_lab_options_of "")" -- "$cur"))
    else
      COMPREPLY=($(compgen -W "run batch hunt solve" -- "$cur"))
    fi
    return
  fi
  local options
  options=$(_quavel_lab_options_of "$command")
  [[ -n $options ]] || return
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
  elif ((positionals == 0)); then
    _quavel_lab_files "$cur"  # CONFIG, the parameter file
  fi
}

complete -F _quavel_lab quavel-lab
