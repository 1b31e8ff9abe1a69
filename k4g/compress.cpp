// compress: not yet written.
