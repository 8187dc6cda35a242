// Compiles nothing of its own: the target it belongs to makes the precompiled GoogleTest and
// GoogleMock headers every suite starts from.
