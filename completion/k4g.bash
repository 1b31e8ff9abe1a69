# Bash completion for the programs of the k4g package (zel2k4g, zel2k4g-mpi, k4ginfo, k4gplot,
# make_zelrun, and the Python commands k4g2nc and nc2k4g): their options as each program's --help lists them, the values of a few, and files
# or folders where a program takes them. Installed once per program name, as bash-completion
# loads a command's completion from a file of that name.

# The options a program's --help lists (standard input closed: the converter reads its namelist
# from there).
_k4g_options() {
  "$1" --help </dev/null 2>/dev/null | grep -oE -- '(^|[][ ,|])--?[A-Za-z][A-Za-z0-9-]*' |
    sed 's/^[][ ,|]*//' | sort -u
}

_k4g_complete() {
  local cur prev words cword
  _init_completion || return

  case $prev in
    -o | --output)
      case ${1##*/} in
        k4g2nc) _filedir nc ;;
        nc2k4g) _filedir k4g ;;
        *) _filedir png ;;
      esac
      return
      ;;
    --html | --dir)
      _filedir -d
      return
      ;;
    --cmap)
      # The names of the colour maps, as --help lists them after "colour map:".
      local maps
      maps=$("$1" --help </dev/null 2>/dev/null | sed -n 's/.*colour map: \([a-z, ]*\).*/\1/p' |
        tr -d ,)
      mapfile -t COMPREPLY < <(compgen -W "$maps" -- "$cur")
      return
      ;;
    --compressmode)
      mapfile -t COMPREPLY < <(compgen -W "1 2 4" -- "$cur")
      return
      ;;
    --layout)
      mapfile -t COMPREPLY < <(compgen -W "1 2" -- "$cur")
      return
      ;;
    --var | --time | --level | --row | --column | --range | --name | --nx | --ny | --nz | \
      --times | --vars3d)
      return
      ;;
  esac

  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$(_k4g_options "$1")" -- "$cur")
    return
  fi
  case ${1##*/} in
    k4ginfo | k4gplot | k4g2nc) _filedir ;;
    nc2k4g) _filedir nc ;;
  esac
}

complete -F _k4g_complete zel2k4g zel2k4g-mpi k4ginfo k4gplot make_zelrun k4g2nc nc2k4g
