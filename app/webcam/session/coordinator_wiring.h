#pragma once

class AppContainer;
class WebcamSessionCoordinator;

// What the lower subsystems ask of the sessions, handed to them once the coordinator is made: the peers the
// nearby list must neither probe nor prune, and the outgoing session that hears of artifacts the user
// canceled on the records page.
void wireCoordinator(AppContainer &container, WebcamSessionCoordinator &coordinator);
