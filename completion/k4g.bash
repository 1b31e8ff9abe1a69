# Bash completion for the programs of the k4g package (zel2k4g, zel2k4g-mpi, k4ginfo, k4gplot,
# make_zelrun) and the commands of its Python package (k4g2nc, nc2k4g): their options as each
# program's --help lists them, the values of a few, and files or folders where a program takes
# them. Installed once per program name, as bash-completion loads a command's completion from a
# file of that name.

# The options a program's --help lists (standard input closed: the converter reads its namelist
# from there). A usage line's words before the program's own name belong to another program
# (mpirun -n N zel2k4g-mpi) and are left out.
_k4g_options() {
  local name=${1##*/}
  "$1" --help </dev/null 2>/dev/null | sed -E "s#^([Uu]sage:).*[ /]$name( |\$)#\1 #" |
    grep -oE -- '(^|[][ ,|])--?[A-Za-z][A-Za-z0-9-]*' | sed 's/^[][ ,|]*//' | sort -u
}

_k4g_complete() {
  local cur prev words cword
  _init_completion || return
  local program=${1##*/}

  case $prev in
    -o | --output)
      case $program in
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
    --layout | --bytes)
      mapfile -t COMPREPLY < <(compgen -W "1 2" -- "$cur")
      return
      ;;
    --compressmode)
      mapfile -t COMPREPLY < <(compgen -W "1 2 4" -- "$cur")
      return
      ;;
    --deflate)
      mapfile -t COMPREPLY < <(compgen -W "0 1 2 3 4 5 6 7 8 9" -- "$cur")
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
  case $program in
    k4ginfo | k4gplot) _filedir ;;
    k4g2nc) _filedir k4g ;;
    nc2k4g) _filedir nc ;;
  esac
}

complete -F _k4g_complete zel2k4g zel2k4g-mpi k4ginfo k4gplot make_zelrun k4g2nc nc2k4g
