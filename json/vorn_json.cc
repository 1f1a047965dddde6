// JSON helper classes.
