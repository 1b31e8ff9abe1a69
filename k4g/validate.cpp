// validate: not yet written.
