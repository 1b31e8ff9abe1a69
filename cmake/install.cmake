# Installation rules: not written yet.
