// fortran_binding: not yet written.
